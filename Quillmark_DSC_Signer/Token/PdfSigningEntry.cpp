// The PDF signing module's entry; built into QuillmarkPdfSigning.so only.
// The kit's headers come before any other: JsonObject::emit must not meet Qt's `emit` macro.
#include "CertVault.h"
#include "JsonObject.h"
#include "Pdf.h"

#include "PdfSigningEntry.h"

extern "C" __attribute__((visibility("default"))) bool
quillmarkSignPdf(const tokenkit::Certificate* certificate, const char* inputPath,
                 const char* outputPath, bool isInvisibleSignature, bool isLtvEnabled,
                 std::string* errorText) {
    tokenkit::CertVault vault;
    tokenkit::JsonObject options;
    options.updateString("filter", "Adobe.PPKLite");
    options.updateString("subFilter", "adbe.pkcs7.detached");
    options.updateBool("ltvOcsp", isLtvEnabled);
    options.updateInt("contentType", 1);
    options.updateInt("messageDigest", 1);
    options.updateInt("signingCertificateV2", 1);
    options.updateString("policyId.id", "2.16.76.1.7.1.11.1.1");
    options.updateString("policyId.profile", "PA_PAdES_AD_RB_v1_1");
    options.updateBool("embedCertChain", true);
    options.updateBool("includeRootCert", true);
    options.updateInt("page", 1);
    options.updateString("appearance.y", "top");
    options.updateString("appearance.x", "right");
    options.updateString("appearance.fontScale", "10.0");
    if (!isInvisibleSignature) {
        options.updateString("appearance.text[0]", "Digitally signed by: cert_cn");
        options.updateString("appearance.text[1]", "current_dt");
    }

    // The vault lives only for this call; the copy of the certificate that uses it too.
    tokenkit::Certificate signingCertificate = *certificate;
    signingCertificate.useCertVault(vault);

    tokenkit::Pdf pdf;
    pdf.loadFile(inputPath);
    pdf.setSigningCert(signingCertificate);
    const bool signedOk = pdf.signPdf(options, outputPath);
    if (!signedOk && errorText) {
        *errorText = pdf.lastErrorText();
    }
    return signedOk;
}
