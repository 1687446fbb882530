#pragma once

#include "HttpFetcher.h"
#include "OpenSslSupport.h"

#include <vector>

namespace tokenkit {

// Builds the signer's chain up to a self-signed root from, in this order: the certificates
// handed in (the token's other certificates and the vault), the system trust store, and the
// issuer addresses (caIssuers) of each certificate. The chain stops short when no issuer can
// be found; the signature is still made, the validator then needs the rest from elsewhere.
class CertificateChainBuilder {
public:
    explicit CertificateChainBuilder(const HttpFetcher* fetcher);

    void addCandidate(const Bytes& der);
    void setUseSystemTrustStore(bool use) { m_useSystemStore = use; }

    // The signer first, then each issuer; includes the root when it was found.
    std::vector<X509Ptr> build(const X509* signer);

    // Texts of look-ups that failed on the way (for the last-error log).
    const std::vector<std::string>& notes() const { return m_notes; }

    static bool isSelfSigned(const X509* cert);
    // The caIssuers, OCSP or CRL distribution point addresses (http/https only).
    static std::vector<std::string> caIssuersUrls(const X509* cert);
    static std::vector<std::string> ocspUrls(const X509* cert);
    static std::vector<std::string> crlUrls(const X509* cert);

private:
    X509Ptr findIssuer(const X509* cert);
    X509Ptr issuerFromCandidates(const X509* cert) const;
    X509Ptr issuerFromSystemStore(const X509* cert);
    X509Ptr issuerFromAddresses(const X509* cert);

    const HttpFetcher* m_fetcher;
    std::vector<X509Ptr> m_candidates;
    bool m_useSystemStore = true;
    X509StorePtr m_systemStore;
    std::vector<std::string> m_notes;
};

} // namespace tokenkit
