/*
 * Builds the picker's dialog and routes its outcome. An accepted dialog hands its selected URLs to
 * documentPickerDidPickDocumentsAt, which passes only the first URL to the completion. Any other
 * result goes to documentPickerWasCancelled, which does nothing.
 */
#include "DocumentPickerView.h"

#include <QFileDialog>

DocumentPickerView::DocumentPickerView(USBFilePickerType type,
                                       std::function<void(const QUrl&)> completion)
    : m_type(type)
    , m_completion(std::move(completion)) {}

QFileDialog* DocumentPickerView::makeDialog(QWidget* parent) const {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("documentPicker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog: the same on every platform, and it answers in tests without a desktop.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Every type other than inputFile picks a single folder.
    if (m_type == USBFilePickerType::inputFile) {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setMimeTypeFilters({QStringLiteral("application/pdf")});
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    }
    // The handler captures a copy of this picker, so the dialog keeps working after the
    // DocumentPickerView that made it has gone out of scope, as the local one in
    // USBSigningToolView::presentDocumentPicker does.
    const DocumentPickerView coordinator = *this;
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, coordinator](int result) {
        if (result == QDialog::Accepted)
            coordinator.documentPickerDidPickDocumentsAt(dialog->selectedUrls());
        else
            coordinator.documentPickerWasCancelled();
    });
    return dialog;
}

void DocumentPickerView::documentPickerDidPickDocumentsAt(const QList<QUrl>& urls) const {
    // An empty selection, or a picker made without a completion, calls nothing.
    if (!urls.isEmpty() && m_completion)
        m_completion(urls.first());
}
