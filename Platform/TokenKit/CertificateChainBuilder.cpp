/*
 * Builds a signer's chain by looking for the issuer of the last certificate found, again and
 * again. It looks first among the certificates given to addCandidate, then in a system trust store
 * loaded on first use, then in certificates downloaded from the caIssuers addresses through the
 * HttpFetcher. Downloaded certificates are added to m_candidates, so later links of the same
 * build, and later builds, find them without another download. A failed download or a reply that
 * does not match adds a text to m_notes and does not stop the build. The static helpers read the
 * Authority Information Access and CRL distribution point extensions and keep only http and https
 * URIs.
 */
#include "CertificateChainBuilder.h"

#include <openssl/pkcs7.h>

namespace tokenkit {

namespace {

// Counts the signer too: build returns at most 10 certificates, even when no self-signed root has
// been reached by then.
constexpr size_t kMaxChainLength = 10;

bool isWebUrl(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Returns, in extension order, the web URIs of the Authority Information Access entries whose
// method is methodNid. A certificate without the extension gives an empty list.
std::vector<std::string> accessUrls(const X509* cert, int methodNid) {
    std::vector<std::string> urls;
    auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
    if (!info)
        return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(info); ++i) {
        const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(info, i);
        // Skips entries with another access method and locations that are not URIs, such as
        // directory names.
        if (OBJ_obj2nid(ad->method) != methodNid || ad->location->type != GEN_URI)
            continue;
        const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
        // The length comes from the ASN.1 string rather than from a terminator.
        std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        size_t(ASN1_STRING_length(uri)));
        if (isWebUrl(url))
            urls.push_back(url);
    }
    // X509_get_ext_d2i returns a decoded structure that the caller owns, so it is freed here.
    AUTHORITY_INFO_ACCESS_free(info);
    return urls;
}

bool issued(const X509* issuer, const X509* subject) {
    return X509_check_issued(const_cast<X509*>(issuer), const_cast<X509*>(subject)) == X509_V_OK;
}

// A caIssuers reply is a DER certificate or a certs-only CMS/PKCS#7 bundle.
std::vector<X509Ptr> certificatesFromIssuerReply(const Bytes& reply) {
    // Tries a single DER certificate first. d2i advances p, so p is reset before the PKCS#7
    // attempt.
    std::vector<X509Ptr> certs;
    const unsigned char* p = reply.data();
    if (X509* cert = d2i_X509(nullptr, &p, long(reply.size()))) {
        certs.emplace_back(cert);
        return certs;
    }
    // A failed parse leaves entries on OpenSSL's error queue; clearing it keeps them out of the
    // message of a later, unrelated error.
    ERR_clear_error();
    p = reply.data();
    PKCS7* bundle = d2i_PKCS7(nullptr, &p, long(reply.size()));
    if (!bundle) {
        ERR_clear_error();
        return certs;
    }
    // Only a signed-data bundle with a certificate set gives results; any other PKCS#7 type gives
    // an empty list.
    if (PKCS7_type_is_signed(bundle) && bundle->d.sign && bundle->d.sign->cert) {
        STACK_OF(X509)* stack = bundle->d.sign->cert;
        for (int i = 0; i < sk_X509_num(stack); ++i) {
            X509* cert = sk_X509_value(stack, i);
            // The bundle's stack owns its certificates and PKCS7_free releases them, so each one
            // gets its own reference before the X509Ptr takes it.
            X509_up_ref(cert);
            certs.emplace_back(cert);
        }
    }
    PKCS7_free(bundle);
    return certs;
}

} // namespace

CertificateChainBuilder::CertificateChainBuilder(const HttpFetcher* fetcher)
    : m_fetcher(fetcher) {}

// Candidates keep the order they were given in, and issuerFromCandidates returns the first match,
// so a certificate added earlier wins.
void CertificateChainBuilder::addCandidate(const Bytes& der) {
    const unsigned char* p = der.data();
    if (X509* cert = d2i_X509(nullptr, &p, long(der.size())))
        m_candidates.emplace_back(cert);
    else
        ERR_clear_error(); // a broken extra certificate only narrows the choice
}

// Example: for a signer issued by an intermediate that was issued by a self-signed root, the chain
// becomes signer, intermediate, root (size 3), and the loop stops because the root is self-signed.
std::vector<X509Ptr> CertificateChainBuilder::build(const X509* signer) {
    std::vector<X509Ptr> chain;
    // Adds the chain's own reference to the caller's signer, so the returned X509Ptr can outlive
    // the caller's pointer.
    X509_up_ref(const_cast<X509*>(signer));
    chain.emplace_back(const_cast<X509*>(signer));
    while (chain.size() < kMaxChainLength && !isSelfSigned(chain.back().get())) {
        X509Ptr issuer = findIssuer(chain.back().get());
        if (!issuer)
            break;
        bool seen = false;
        // Compares with every certificate already in the chain, not only the last one, so a loop
        // of any length is caught.
        for (const auto& cert : chain)
            seen = seen || X509_cmp(cert.get(), issuer.get()) == 0;
        if (seen)
            break; // a loop of cross-certificates: stop rather than cycle
        chain.push_back(std::move(issuer));
    }
    return chain;
}

// Self-signed here means the certificate passes X509_check_issued against itself, the same test
// issued() applies to a pair.
bool CertificateChainBuilder::isSelfSigned(const X509* cert) {
    return X509_check_issued(const_cast<X509*>(cert), const_cast<X509*>(cert)) == X509_V_OK;
}

std::vector<std::string> CertificateChainBuilder::caIssuersUrls(const X509* cert) {
    return accessUrls(cert, NID_ad_ca_issuers);
}

std::vector<std::string> CertificateChainBuilder::ocspUrls(const X509* cert) {
    return accessUrls(cert, NID_ad_OCSP);
}

std::vector<std::string> CertificateChainBuilder::crlUrls(const X509* cert) {
    std::vector<std::string> urls;
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
    if (!points)
        return urls;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        // Only a fullName distribution point (type 0) holds GENERAL_NAMES with URIs; a name
        // relative to the CRL issuer is skipped.
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                            size_t(ASN1_STRING_length(uri)));
            if (isWebUrl(url))
                urls.push_back(url);
        }
    }
    CRL_DIST_POINTS_free(points);
    return urls;
}

// Looks locally first and on the network last, so a download happens only when neither the
// candidates nor the store hold the issuer.
X509Ptr CertificateChainBuilder::findIssuer(const X509* cert) {
    if (X509Ptr issuer = issuerFromCandidates(cert))
        return issuer;
    if (X509Ptr issuer = issuerFromSystemStore(cert))
        return issuer;
    return issuerFromAddresses(cert);
}

// Returns a new reference to the stored candidate, so m_candidates keeps its own.
X509Ptr CertificateChainBuilder::issuerFromCandidates(const X509* cert) const {
    for (const auto& candidate : m_candidates) {
        if (issued(candidate.get(), cert)) {
            X509_up_ref(candidate.get());
            return X509Ptr(candidate.get());
        }
    }
    return {};
}

// The store is created once and kept for later look-ups. If its default paths cannot be loaded,
// m_useSystemStore turns false and later calls skip the store without trying again.
X509Ptr CertificateChainBuilder::issuerFromSystemStore(const X509* cert) {
    if (!m_useSystemStore)
        return {};
    if (!m_systemStore) {
        m_systemStore.reset(X509_STORE_new());
        if (!m_systemStore || !X509_STORE_set_default_paths(m_systemStore.get())) {
            ERR_clear_error();
            m_useSystemStore = false;
            return {};
        }
    }
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx ||
        !X509_STORE_CTX_init(ctx.get(), m_systemStore.get(), const_cast<X509*>(cert), nullptr)) {
        ERR_clear_error();
        return {};
    }
    X509* issuer = nullptr;
    // On 1, get1_issuer hands back a reference the caller owns, so it is wrapped without an extra
    // up_ref.
    if (X509_STORE_CTX_get1_issuer(&issuer, ctx.get(), const_cast<X509*>(cert)) == 1)
        return X509Ptr(issuer);
    ERR_clear_error();
    return {};
}

// Only SigningError is caught per URL, and the next URL is then tried. Every certificate of a
// reply stays among the candidates even when none matches, so it can still issue a higher link of
// the chain.
X509Ptr CertificateChainBuilder::issuerFromAddresses(const X509* cert) {
    if (!m_fetcher)
        return {};
    for (const std::string& url : caIssuersUrls(cert)) {
        try {
            for (X509Ptr& fetched : certificatesFromIssuerReply(m_fetcher->get(url)))
                m_candidates.push_back(std::move(fetched));
        } catch (const SigningError& error) {
            m_notes.emplace_back(error.what());
            continue;
        }
        if (X509Ptr issuer = issuerFromCandidates(cert))
            return issuer;
        // Reached when the download worked but no candidate, old or new, issued cert.
        m_notes.push_back("The issuer certificate from " + url + " did not match");
    }
    return {};
}

} // namespace tokenkit
