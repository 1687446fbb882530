#pragma once

#include "HttpFetcher.h"
#include "OpenSslSupport.h"

#include <vector>

namespace tokenkit {

// What the document security store receives: DER OCSP responses (whole OCSPResponse), DER
// CRLs, and the certificates needed to check them (delegated OCSP responders).
struct RevocationData {
    std::vector<Bytes> ocspResponses;
    std::vector<Bytes> crls;
    std::vector<Bytes> certificates;
};

// A certificate of the chain is revoked: no answer from another service can change that.
class RevokedCertificateError : public SigningError {
public:
    using SigningError::SigningError;
};

// Fetches and checks the revocation data of a chain for long-term validation. Each
// certificate below the root is asked about at its OCSP addresses and its CRL distribution
// points; every answer is checked (signature by the issuer or its delegated responder,
// freshness, the certificate's status) before it is kept.
//
// A certificate found revoked stops the signing. So does a certificate that names revocation
// services none of which gave a usable answer, or whose issuer is unknown: the user asked for
// a document that validates later without the network, and a silently incomplete one would not.
// A certificate that names no revocation service at all (a root, a private CA) is passed over.
class RevocationDataFetcher {
public:
    explicit RevocationDataFetcher(const HttpFetcher& fetcher);

    // chain: the signer first, each issuer after it. Throws SigningError.
    RevocationData fetch(const std::vector<X509Ptr>& chain);

    const std::vector<std::string>& notes() const { return m_notes; }

private:
    bool fetchOcsp(X509* cert, X509* issuer, const std::vector<X509Ptr>& chain,
                   RevocationData& data);
    bool fetchCrl(X509* cert, X509* issuer, RevocationData& data);

    const HttpFetcher& m_fetcher;
    std::vector<std::string> m_notes;
};

} // namespace tokenkit
