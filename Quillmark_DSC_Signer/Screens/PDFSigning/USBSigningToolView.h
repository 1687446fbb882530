#pragma once

#include "USBFilePickerType.h"
#include "USBTokenProviderListView.h"

#include <QPointer>
#include <QWidget>

#include <QDialog>
#include <QFileDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The PDF signing form: the input PDF and the output folder (chosen with the document picker
// only), the "LTV Enabled" and "Signature Invisible" switches, the shown signature placement
// and a custom message field; "Sign" stores the pending file request and opens the module list
// as a sheet. Its state lives as long as the form; every new form starts from the initial
// values.
class USBSigningToolView : public QWidget {
    Q_OBJECT
public:
    explicit USBSigningToolView(QWidget* parent = nullptr);

    QString inputFilePath() const { return m_inputFilePath; }
    QString outputFilePath() const { return m_outputFilePath; }
    bool isInvisibleSignature() const;
    bool ltvEnabled() const;
    QString signaturePlacement() const { return m_signaturePlacement; }
    QString customMessage() const;
    bool showDocumentPicker() const { return m_showDocumentPicker; }
    USBFilePickerType documentPickerType() const { return m_documentPickerType; }
    bool isShowingUSBTokenProvider() const { return m_isShowingUSBTokenProvider; }
    // The form's own navigation title (the hosting screen's bar shows the screen's title).
    QString navigationTitle() const;

    // The module list screen the sheet shows: by default a new USBTokenProviderListController
    // (tests give their own).
    void setModuleListFactory(USBTokenProviderListView::ScreenFactory factory);

    // The sheets while open, for tests and screenshots.
    QFileDialog* documentPicker() const { return m_picker; }
    QDialog* moduleListSheet() const { return m_sheet; }

    // The actions of the form's buttons and of the picker.
    void selectInputFile();
    void selectOutputFolder();
    void documentPicked(const QUrl& url);
    void sign();

signals:
    // The PDF was signed from the module list sheet, which has closed.
    void signingFinished();

private:
    void presentDocumentPicker();
    void presentModuleList();
    QPushButton* makeButton(const QString& key, const QColor& background, int maximumWidth);

    QString m_inputFilePath;
    QString m_outputFilePath;
    QString m_signaturePlacement;
    bool m_showDocumentPicker = false;
    USBFilePickerType m_documentPickerType = USBFilePickerType::inputFile;
    bool m_isShowingUSBTokenProvider = false;
    USBTokenProviderListView::ScreenFactory m_moduleListFactory;

    QLineEdit* m_inputField = nullptr;
    QLineEdit* m_outputField = nullptr;
    QCheckBox* m_ltvSwitch = nullptr;
    QCheckBox* m_invisibleSwitch = nullptr;
    QLineEdit* m_customMessageField = nullptr;
    QPointer<QFileDialog> m_picker;
    QPointer<QDialog> m_sheet;
};
