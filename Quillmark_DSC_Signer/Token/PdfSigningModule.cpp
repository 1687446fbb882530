/*
 * Loads the bundled PDF signing library once per process and resolves its entry when the module is
 * constructed.
 */
#include "PdfSigningModule.h"

#include "Bundle.h"

QString PdfSigningModule::defaultPath() {
    return Bundle::main().contentsPath() + QStringLiteral("/Frameworks/QuillmarkPdfSigning.so");
}

PdfSigningModule& PdfSigningModule::shared() {
    static PdfSigningModule module(defaultPath());
    return module;
}

// m_module is declared first, so it is loaded before the entry is looked up.
PdfSigningModule::PdfSigningModule(const QString& path)
    : m_module(path, QStringLiteral("PDF signing module"))
    , m_signPdf(m_module.entry<QuillmarkSignPdfFunction>(quillmarkSignPdfSymbol)) {}
