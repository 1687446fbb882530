#pragma once

#include "Certificate.h"
#include "Pkcs11CallLog.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokenkit {

// Signs digests with a token's RSA key through the session that listed its certificate.
class Rsa {
public:
    // With usePrivateKey the certificate must come from a token listing that found its key.
    bool setX509Cert(const Certificate& certificate, bool usePrivateKey);
    // RSASSA-PKCS1-v1_5 (CKM_RSA_PKCS on the token) over the DER DigestInfo of hashAlg and the
    // digest; the signature's bytes big-endian. Only "sha256" with a 32-byte digest.
    std::optional<std::vector<unsigned char>> signHash(const std::vector<unsigned char>& digest,
                                                       std::string_view hashAlg);

    std::string lastErrorText() const { return m_log.text(); }

private:
    Certificate m_certificate;
    bool m_usePrivateKey = false;
    detail::Pkcs11CallLog m_log;
};

} // namespace tokenkit
