/*
 * Signs a PDF by loading a separate signing module from the bundle and calling its one entry point
 * with the certificate and the file paths. A failure to load the module or find the entry point
 * becomes error text instead of a call. Every outcome is printed on standard output.
 */
#include "PDFSigner.h"

#include "Bundle.h"
#include "PdfSigningEntry.h"

#include <QFile>
#include <QLibrary>

#include <cstdio>
#include <string>

QString pdfSigningModulePath() {
    return Bundle::main().contentsPath() + QStringLiteral("/Frameworks/QuillmarkPdfSigning.so");
}

bool signPDF(const tokenkit::Certificate& certificate, const QString& inputFilePath,
             const QString& outputFilePath, bool isInvisibleSignature, bool isLtvEnabled) {
    return signPDF(pdfSigningModulePath(), certificate, inputFilePath, outputFilePath,
                   isInvisibleSignature, isLtvEnabled);
}

bool signPDF(const QString& modulePath, const tokenkit::Certificate& certificate,
             const QString& inputFilePath, const QString& outputFilePath, bool isInvisibleSignature,
             bool isLtvEnabled) {
    // Loaded once and kept until the process ends: later calls find it loaded. Its own symbols
    // stay its own (Qt loads it locally), as the program has copies of the kit's code too.
    QLibrary module(modulePath);
    // Keeps the module mapped even if unload is called, so the resolved entry point stays valid
    // for later calls.
    module.setLoadHints(QLibrary::PreventUnloadHint);
    // Stays null on either failure, which skips the call below and leaves the outcome false.
    QuillmarkSignPdfFunction signPdf = nullptr;
    std::string errorText;
    if (!module.load()) {
        errorText = QStringLiteral("the PDF signing module cannot be loaded: %1")
                        .arg(module.errorString())
                        .toStdString();
    } else if (!(signPdf = reinterpret_cast<QuillmarkSignPdfFunction>(
                     module.resolve(quillmarkSignPdfSymbol)))) {
        errorText = QStringLiteral("%1 is not the PDF signing module (no %2)")
                        .arg(module.fileName(), QLatin1String(quillmarkSignPdfSymbol))
                        .toStdString();
    }

    bool signedOk = false;
    if (signPdf) {
        // Paths go through QFile::encodeName so they reach the module in the file system's local
        // 8-bit encoding; the module is handed errorText to fill in.
        signedOk = signPdf(&certificate, QFile::encodeName(inputFilePath).constData(),
                           QFile::encodeName(outputFilePath).constData(), isInvisibleSignature,
                           isLtvEnabled, &errorText);
    }

    std::printf("PDF signing result: %s\n", signedOk ? "true" : "false");
    if (!signedOk)
        std::printf("PDF signing error: %s\n", errorText.c_str());
    // Flushed so the outcome appears at once, even when standard output is a pipe.
    std::fflush(stdout);
    return signedOk;
}
