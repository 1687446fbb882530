#pragma once

// The one entry of the PDF signing module (QuillmarkPdfSigning.so in the bundle's Frameworks
// folder), which carries the PDF reader and the revocation downloads (qpdf, libcurl) so that
// the program loads them only when it signs a PDF. The program and the module come from the
// same build, so C++ types cross it unchanged.

#include <string>

namespace tokenkit {
class Certificate;
}

// Signs as signPDF documents; true on success. On failure *errorText says why.
extern "C" bool quillmarkSignPdf(const tokenkit::Certificate* certificate, const char* inputPath,
                                 const char* outputPath, bool isInvisibleSignature,
                                 bool isLtvEnabled, std::string* errorText);

using QuillmarkSignPdfFunction = decltype(&quillmarkSignPdf);

inline constexpr const char* quillmarkSignPdfSymbol = "quillmarkSignPdf";
