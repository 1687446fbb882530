#pragma once

#include "LoadableModule.h"
#include "PdfSigningEntry.h"

#include <QString>

// The PDF signing module, loaded on the first PDF signing and kept until the process ends, so
// that start-up does not pay for the PDF reader and the downloads it alone needs.
class PdfSigningModule {
public:
    // The module's place in the main bundle: Contents/Frameworks/QuillmarkPdfSigning.so.
    static QString defaultPath();

    // The process's module, loaded from defaultPath() on first use.
    static PdfSigningModule& shared();

    explicit PdfSigningModule(const QString& path);

    // The entry, or nullptr when the module is missing or not ours (errorText says which).
    QuillmarkSignPdfFunction signPdf() const { return m_signPdf; }
    const QString& errorText() const { return m_module.errorText(); }

private:
    LoadableModule m_module;
    QuillmarkSignPdfFunction m_signPdf = nullptr;
};
