#pragma once

#include "OpenSslSupport.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tokenkit {

// A signature policy the signer knows: the document's identifier, the SHA-256 value that the
// policy document itself declares, and where the document is published.
struct SignaturePolicy {
    std::string oid;
    std::string profile;
    Bytes hash;
    std::string uri;

    // The policies known by profile name or identifier; none when unknown.
    static std::optional<SignaturePolicy> find(const std::string& oid, const std::string& profile);
};

struct SignatureAppearanceOptions {
    enum class Horizontal { Left, Right };
    enum class Vertical { Top, Bottom };

    Horizontal x = Horizontal::Right;
    Vertical y = Vertical::Top;
    double fontScale = 10.0;
    // Lines of the visible box; "cert_cn" and "current_dt" are replaced when drawn. Empty: the
    // signature is invisible.
    std::vector<std::string> lines;
};

// The signing options the kit reads from its JSON options object.
struct PdfSigningOptions {
    bool ltvOcsp = false;
    bool signingCertificateV2 = false;
    std::optional<SignaturePolicy> policy;
    bool embedCertChain = true;
    bool includeRootCert = false;
    int page = 1;
    SignatureAppearanceOptions appearance;

    // Throws SigningError naming the option that is not supported.
    static PdfSigningOptions fromJson(const nlohmann::json& json);
};

} // namespace tokenkit
