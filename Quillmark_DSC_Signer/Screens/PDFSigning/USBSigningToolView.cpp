/*
 * Implements the PDF signing form as one widget: two file sections, an options section and a
 * centred Sign button. The picker buttons record which kind of item is wanted, then open a single
 * DocumentPickerView dialog, whose completion writes the path into the matching field. Sign works
 * only once both paths are set: it stores a USBFileRequest in the shared QuillmarkDSCSignerTool,
 * then opens one module list sheet, and an accepted sheet is re-sent as signingFinished. The flags
 * m_showDocumentPicker and m_isShowingUSBTokenProvider refuse a second dialog of the same kind
 * until the first one finishes.
 */
#include "USBSigningToolView.h"

#include "Accessibility.h"
#include "Bundle.h"
#include "DocumentPickerView.h"
#include "Palette.h"
#include "QuillmarkDSCSignerTool.h"
#include "SignedFileName.h"
#include "USBFileRequest.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Looks the Latin-1 key up in the main bundle's localized strings.
QString text(const char* key) {
    return Bundle::main().localizedString(QString::fromLatin1(key));
}

// Fills of the two picker buttons and of the Sign button.
const QColor kSystemGray(142, 142, 147);
const QColor kSystemBlue(0, 122, 255);

// The form's page is white in both appearances, so everything on it takes the colours of the
// light appearance: the dark one's white text would vanish on it.
QPalette lightPage(QPalette palette) {
    // The light variant of the text colour is taken whatever the current appearance is.
    const QColor text = Palette::primaryTextColor().light();
    // The paths in the fields that cannot be typed into stay readable (about 10:1), only a
    // shade lighter than text that can be edited.
    const QColor readOnlyText(60, 60, 67);
    // The Disabled group is set apart below, because the two path fields are disabled widgets and
    // take their colours from it.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, Qt::white);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, readOnlyText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, Qt::white);
    // The disabled fields' background is the light screen background made about 5% darker
    // (darker(105)), so the read-only fields stand out a little from the white page.
    palette.setColor(QPalette::Disabled, QPalette::Base,
                     Palette::screenBackgroundColor().light().darker(105));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, readOnlyText);
    palette.setColor(QPalette::Disabled, QPalette::Text, readOnlyText);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, readOnlyText);
    return palette;
}

} // namespace

USBSigningToolView::USBSigningToolView(QWidget* parent)
    : QWidget(parent)
    , m_signaturePlacement(QStringLiteral("Top Left")) {
    setObjectName(QStringLiteral("usbSigningToolView"));
    // Without auto-fill the palette's white Window colour would not be painted behind the
    // children.
    setAutoFillBackground(true);
    setPalette(lightPage(palette()));

    // Each section keeps the usual padding of 16 on all sides.
    auto* files = new QVBoxLayout;
    files->setContentsMargins(16, 16, 16, 16);
    files->setSpacing(20);
    // QWIDGETSIZE_MAX as the width makes the button span the whole row (see makeButton).
    QPushButton* inputButton = makeButton("Select Input File", kSystemGray, QWIDGETSIZE_MAX);
    inputButton->setObjectName(QStringLiteral("selectInputFile"));
    m_inputField = new QLineEdit(this);
    m_inputField->setObjectName(QStringLiteral("inputFilePath"));
    m_inputField->setPlaceholderText(text("Select a PDF file to sign"));
    // A placeholder is only a hint; assistive technology needs the field named.
    m_inputField->setAccessibleName(text("Select Input File"));
    // Disabled so that no path can be typed in: the paths come only from the picker, and the
    // disabled palette draws them in readOnlyText.
    m_inputField->setEnabled(false);
    QPushButton* outputButton = makeButton("Select Output Folder", kSystemGray, QWIDGETSIZE_MAX);
    outputButton->setObjectName(QStringLiteral("selectOutputFolder"));
    m_outputField = new QLineEdit(this);
    m_outputField->setObjectName(QStringLiteral("outputFilePath"));
    m_outputField->setPlaceholderText(text("Select a folder"));
    m_outputField->setAccessibleName(text("Select Output Folder"));
    m_outputField->setEnabled(false);
    files->addWidget(inputButton);
    files->addWidget(m_inputField);
    files->addWidget(outputButton);
    files->addWidget(m_outputField);

    auto* options = new QVBoxLayout;
    options->setContentsMargins(16, 16, 16, 16);
    options->setSpacing(20);
    m_ltvSwitch = new QCheckBox(text("LTV Enabled"), this);
    m_ltvSwitch->setObjectName(QStringLiteral("ltvEnabled"));
    // Both switches start checked, so a new form signs with LTV enabled and an invisible signature
    // unless they are changed.
    m_ltvSwitch->setChecked(true);
    m_invisibleSwitch = new QCheckBox(text("Signature Invisible"), this);
    m_invisibleSwitch->setObjectName(QStringLiteral("isInvisibleSignature"));
    m_invisibleSwitch->setChecked(true);
    auto* placement = new QHBoxLayout;
    auto* placementTitle = new QLabel(text("Signature Placement:"), this);
    placementTitle->setObjectName(QStringLiteral("signaturePlacementTitle"));
    placement->addWidget(placementTitle);
    placement->addStretch();
    // The label is filled once from the value and does not follow it afterwards.
    auto* placementValue = new QLabel(m_signaturePlacement, this);
    placementValue->setObjectName(QStringLiteral("signaturePlacement"));
    placement->addWidget(placementValue);
    m_customMessageField = new QLineEdit(this);
    m_customMessageField->setObjectName(QStringLiteral("customMessage"));
    m_customMessageField->setPlaceholderText(text("Custom Message"));
    m_customMessageField->setAccessibleName(text("Custom Message"));
    options->addWidget(m_ltvSwitch);
    options->addWidget(m_invisibleSwitch);
    options->addLayout(placement);
    options->addWidget(m_customMessageField);

    // A finite width of 200 makes Sign exactly 200 wide and not the row's width.
    QPushButton* signButton = makeButton("Sign", kSystemBlue, 200);
    signButton->setObjectName(QStringLiteral("sign"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(files);
    layout->addLayout(options);
    // The stretch pushes Sign to the bottom, with 40 of space below it.
    layout->addStretch();
    layout->addWidget(signButton, 0, Qt::AlignHCenter);
    layout->addSpacing(40);

    connect(inputButton, &QPushButton::clicked, this, &USBSigningToolView::selectInputFile);
    connect(outputButton, &QPushButton::clicked, this, &USBSigningToolView::selectOutputFolder);
    connect(signButton, &QPushButton::clicked, this, &USBSigningToolView::sign);
}

QPushButton* USBSigningToolView::makeButton(const QString& key, const QColor& background,
                                            int maximumWidth) {
    auto* button = new QPushButton(Bundle::main().localizedString(key), this);
    // As wide as it may be: the whole row, or its maximum.
    button->setMaximumWidth(maximumWidth);
    // With a finite width the minimum equals the maximum, which fixes the width: for Sign, both
    // are 200.
    if (maximumWidth < QWIDGETSIZE_MAX)
        button->setMinimumWidth(maximumWidth);
    button->setCursor(Qt::PointingHandCursor);
    Accessibility::pressOnEnter(button);
    // The border takes the fill's colour, and with keyboard focus black: the page is white in
    // both appearances, and black stands out from it and from the grey and blue fills (a style
    // sheet draws no focus of its own).
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; "
                                         "border: 2px solid %1; border-radius: 10px; "
                                         "padding: 10px; }"
                                         "QPushButton:focus { border-color: black; }")
                              .arg(background.name()));
    return button;
}

bool USBSigningToolView::isInvisibleSignature() const {
    return m_invisibleSwitch->isChecked();
}

bool USBSigningToolView::ltvEnabled() const {
    return m_ltvSwitch->isChecked();
}

QString USBSigningToolView::customMessage() const {
    return m_customMessageField->text();
}

QString USBSigningToolView::navigationTitle() const {
    return text("USB Signing Tool");
}

void USBSigningToolView::setModuleListFactory(USBTokenProviderListView::ScreenFactory factory) {
    m_moduleListFactory = std::move(factory);
}

void USBSigningToolView::selectInputFile() {
    m_documentPickerType = USBFilePickerType::inputFile;
    presentDocumentPicker();
}

void USBSigningToolView::selectOutputFolder() {
    m_documentPickerType = USBFilePickerType::outputFolder;
    presentDocumentPicker();
}

void USBSigningToolView::presentDocumentPicker() {
    // One picker at a time: while one is open, further presses do nothing.
    if (m_showDocumentPicker)
        return;
    m_showDocumentPicker = true;
    const DocumentPickerView picker(m_documentPickerType,
                                    [this](const QUrl& url) { documentPicked(url); });
    // The dialog is parented to the form and deletes itself on close, and the QPointer then clears
    // m_picker.
    m_picker = picker.makeDialog(this);
    // The closing of the sheet resets the flag, whatever closed it.
    connect(m_picker, &QDialog::finished, this, [this] { m_showDocumentPicker = false; });
    m_picker->open();
}

void USBSigningToolView::documentPicked(const QUrl& url) {
    // A URL that is not a local file falls back to its path component.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // The field filled is chosen by the type recorded when the picker was opened, so the same
    // completion serves both buttons.
    if (m_documentPickerType == USBFilePickerType::inputFile) {
        m_inputFilePath = path;
        m_inputField->setText(path);
    } else {
        m_outputFilePath = path;
        m_outputField->setText(path);
    }
}

void USBSigningToolView::sign() {
    // Nothing to sign, or nowhere to put it: the button does nothing.
    if (m_inputFilePath.isEmpty() || m_outputFilePath.isEmpty())
        return;
    USBFileRequest request;
    request.inputFilePath = m_inputFilePath;
    // The output path is built by signedFilePath from the input file and the chosen folder, not
    // the folder alone.
    request.outputFilePath = signedFilePath(m_inputFilePath, m_outputFilePath);
    request.isInvisbleSignature = isInvisibleSignature();
    request.isLtvEnabled = ltvEnabled();
    // The request is stored before the sheet is opened.
    QuillmarkDSCSignerTool::shared().setUsbFileRequest(request);
    presentModuleList();
}

void USBSigningToolView::presentModuleList() {
    // One sheet at a time, whatever closes it.
    if (m_isShowingUSBTokenProvider)
        return;
    // A temporary USBTokenProviderListView is enough: the sheet holds its own connections, and an
    // empty factory gives the default screen.
    m_sheet = USBTokenProviderListView(m_moduleListFactory).makeSheet(this);
    m_isShowingUSBTokenProvider = true;
    connect(m_sheet, &QDialog::finished, this, [this] { m_isShowingUSBTokenProvider = false; });
    // Only acceptance, which comes from the screen's signingFinished, is passed on; Cancel rejects
    // the sheet and merely clears the flag.
    connect(m_sheet, &QDialog::accepted, this, &USBSigningToolView::signingFinished);
    m_sheet->open();
}
