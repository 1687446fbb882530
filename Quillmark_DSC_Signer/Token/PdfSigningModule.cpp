#include "PdfSigningModule.h"

#include "Bundle.h"

QString PdfSigningModule::defaultPath() {
    return Bundle::main().contentsPath() + QStringLiteral("/Frameworks/QuillmarkPdfSigning.so");
}

PdfSigningModule& PdfSigningModule::shared() {
    static PdfSigningModule module(defaultPath());
    return module;
}

PdfSigningModule::PdfSigningModule(const QString& path)
    : m_module(path) {
    if (!m_module.isLoaded()) {
        m_errorText =
            QStringLiteral("the PDF signing module cannot be loaded: %1").arg(m_module.loadError());
        return;
    }
    m_signPdf = reinterpret_cast<QuillmarkSignPdfFunction>(m_module.symbol(quillmarkSignPdfSymbol));
    if (!m_signPdf) {
        m_errorText = QStringLiteral("%1 is not the PDF signing module (no %2)")
                          .arg(path, QLatin1String(quillmarkSignPdfSymbol));
    }
}
