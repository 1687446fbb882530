#pragma once

#include "USBFilePickerType.h"

#include <QUrl>

#include <functional>

class QFileDialog;
class QWidget;

// The open-in-place document picker of the PDF signing form: PDF documents or folders, one
// item at a time. It hands the picked item's URL to its completion; a cancelled or empty pick
// calls nothing. The dialog closes itself either way.
class DocumentPickerView {
public:
    DocumentPickerView(USBFilePickerType type, std::function<void(const QUrl&)> completion);

    // A window-modal dialog over parent, deleted when closed; the caller opens it.
    QFileDialog* makeDialog(QWidget* parent) const;

    // The picker delegate's two messages.
    void documentPickerDidPickDocumentsAt(const QList<QUrl>& urls) const;
    void documentPickerWasCancelled() const {}

    USBFilePickerType type() const { return m_type; }

private:
    USBFilePickerType m_type;
    std::function<void(const QUrl&)> m_completion;
};
