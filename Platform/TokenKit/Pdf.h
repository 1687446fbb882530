#pragma once

#include "Certificate.h"
#include "JsonObject.h"

#include <optional>
#include <string>

namespace tokenkit {

// A PDF document to sign with a token certificate. loadFile only checks and remembers the file:
// signPdf streams it, so no document is ever held in memory whole.
class Pdf {
public:
    bool loadFile(const std::string& path);
    // The certificate must come from a token listing that found its private key; the token's
    // other certificates and the certificate's vault serve to build its chain.
    bool setSigningCert(const Certificate& certificate);
    // Options: "filter", "subFilter", "ltvOcsp", "contentType", "messageDigest",
    // "signingCertificateV2", "policyId.id", "policyId.profile", "embedCertChain",
    // "includeRootCert", "page", "appearance.x|y|fontScale|text[i]". Writes the signed copy to
    // outFilePath, which must not exist yet. Blocks for the token and any downloads.
    bool signPdf(const JsonObject& options, const std::string& outFilePath);
    std::string lastErrorText() const { return m_lastError; }

private:
    std::string m_path;
    std::optional<Certificate> m_certificate;
    std::string m_lastError;
};

} // namespace tokenkit
