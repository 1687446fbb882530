#include "PDFSigner.h"

#include "PdfSigningModule.h"

#include <QFile>

#include <cstdio>
#include <string>

bool signPDF(const tokenkit::Certificate& certificate, const QString& inputFilePath,
             const QString& outputFilePath, bool isInvisibleSignature, bool isLtvEnabled) {
    return signPDF(PdfSigningModule::shared(), certificate, inputFilePath, outputFilePath,
                   isInvisibleSignature, isLtvEnabled);
}

bool signPDF(const PdfSigningModule& module, const tokenkit::Certificate& certificate,
             const QString& inputFilePath, const QString& outputFilePath, bool isInvisibleSignature,
             bool isLtvEnabled) {
    std::string errorText;
    bool signedOk = false;
    if (QuillmarkSignPdfFunction signPdf = module.signPdf()) {
        signedOk = signPdf(&certificate, QFile::encodeName(inputFilePath).constData(),
                           QFile::encodeName(outputFilePath).constData(), isInvisibleSignature,
                           isLtvEnabled, &errorText);
    } else {
        errorText = module.errorText().toStdString();
    }

    std::printf("PDF signing result: %s\n", signedOk ? "true" : "false");
    if (!signedOk)
        std::printf("PDF signing error: %s\n", errorText.c_str());
    std::fflush(stdout);
    return signedOk;
}
