#pragma once

#include "HashSigningAttempt.h"

#include <QString>

#include <vector>

namespace tokenkit {
class Certificate;
}

// Ties a certificate row to the token: finds the listed token certificate that a row stands
// for, and signs digests with its private key through the logged-in session that found it.
class TokenCertificateSigner {
public:
    TokenCertificateSigner() = delete;

    // The first certificate whose DER, in lower-case hex, equals chainHex; null when none does.
    // Certificates without an encoded form never match.
    static const tokenkit::Certificate*
    findMatch(const std::vector<tokenkit::Certificate>& certificates, const QString& chainHex);

    // A signer over certificate's token key: RSASSA-PKCS1-v1_5 over the SHA-256 DigestInfo.
    // The certificate must outlive the signer. Runs on the caller's thread and blocks it for
    // the token operation.
    static HashSigningAttempt::DigestSigner signerFor(const tokenkit::Certificate& certificate);
};
