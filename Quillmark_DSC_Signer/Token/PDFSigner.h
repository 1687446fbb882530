#pragma once

#include "Certificate.h"

#include <QString>

// Writes a signed copy of the PDF at inputFilePath to outputFilePath (which must not exist)
// with the token certificate: detached CMS, the ICP-Brasil AD-RB policy, the chain with its
// root, a visible box at the top right of page 1 unless isInvisibleSignature, and revocation
// data when isLtvEnabled. Prints the outcome on standard output and returns it.
//
// Runs on the caller's thread and blocks it for the token's signature and, with LTV, for the
// revocation downloads (each with a bounded time-out). The certificate list calls it on the main
// thread, inside the certificate's button action, so the window waits until it returns.
//
// The signing itself lives in the PDF signing module (pdfSigningModulePath()), loaded on the
// first call and kept; without it the outcome is false with the loader's reason, and nothing is
// written.
bool signPDF(const tokenkit::Certificate& certificate, const QString& inputFilePath,
             const QString& outputFilePath, bool isInvisibleSignature, bool isLtvEnabled);
// The same with the module at modulePath.
bool signPDF(const QString& modulePath, const tokenkit::Certificate& certificate,
             const QString& inputFilePath, const QString& outputFilePath, bool isInvisibleSignature,
             bool isLtvEnabled);

// The module's place in the main bundle: Contents/Frameworks/QuillmarkPdfSigning.so.
QString pdfSigningModulePath();
