/*
 * Gathers checked revocation answers for a chain. fetch() skips self-signed certificates and those
 * naming no OCSP or CRL address. For each other certificate it tries OCSP addresses until one
 * gives an accepted answer, then every CRL address, and puts the DER answers and responder
 * certificates into one RevocationData. A failed service only adds a note to m_notes. A revoked
 * status throws RevokedCertificateError through both loops at once. A certificate with neither
 * source answered throws with the latest note.
 */
#include "RevocationDataFetcher.h"

#include "CertificateChainBuilder.h"

#include <openssl/pem.h>

namespace tokenkit {

namespace {

// Answers whose times are this far off are still taken (clocks disagree a little).
constexpr long kClockSkewSeconds = 300;

// Quoted common name for messages, or a generic phrase when the certificate has none.
std::string nameOf(const X509* cert) {
    const std::string cn = commonNameOf(cert);
    return cn.empty() ? std::string("a certificate of the chain") : "\"" + cn + "\"";
}

// Two-pass i2d encoding: the call with a null pointer returns the length, and the second writes
// into the buffer. It advances p, not der's start.
template <typename T, int (*I2d)(const T*, unsigned char**)> Bytes toDer(const T* object) {
    const int size = I2d(object, nullptr);
    if (size <= 0)
        throwOpenSslError("Revocation data could not be encoded");
    Bytes der(static_cast<size_t>(size));
    unsigned char* p = der.data();
    I2d(object, &p);
    return der;
}

// Every chain certificate becomes trusted, and with partial chains allowed, verification may end
// at any of them, not only at a self-signed root.
X509StorePtr storeOf(const std::vector<X509Ptr>& chain) {
    X509StorePtr store(X509_STORE_new());
    if (!store)
        throwOpenSslError("A certificate store could not be made");
    for (const auto& cert : chain)
        X509_STORE_add_cert(store.get(), cert.get());
    // The chain's own certificates are the anchors: the responder must belong to it.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

} // namespace

RevocationDataFetcher::RevocationDataFetcher(const HttpFetcher& fetcher)
    : m_fetcher(fetcher) {}

RevocationData RevocationDataFetcher::fetch(const std::vector<X509Ptr>& chain) {
    RevocationData data;
    for (size_t i = 0; i < chain.size(); ++i) {
        X509* cert = chain[i].get();
        // A self-signed certificate has no issuer above it to ask about.
        if (CertificateChainBuilder::isSelfSigned(cert))
            continue;
        const bool hasServices = !CertificateChainBuilder::ocspUrls(cert).empty() ||
                                 !CertificateChainBuilder::crlUrls(cert).empty();
        if (!hasServices)
            continue;
        // The chain runs signer first, so the last entry has no issuer in it.
        if (i + 1 >= chain.size())
            throw SigningError("The issuer of " + nameOf(cert) +
                               " was not found, so its revocation status cannot be checked");
        X509* issuer = chain[i + 1].get();
        // CRLs are fetched even when OCSP already answered, so both kinds are stored when
        // available.
        const bool ocsp = fetchOcsp(cert, issuer, chain, data);
        const bool crl = fetchCrl(cert, issuer, data);
        if (!ocsp && !crl) {
            std::string text = "No revocation data could be had for " + nameOf(cert);
            // Only the latest note is shown; all of them stay readable through notes().
            if (!m_notes.empty())
                text += ": " + m_notes.back();
            throw SigningError(text);
        }
    }
    return data;
}

bool RevocationDataFetcher::fetchOcsp(X509* cert, X509* issuer, const std::vector<X509Ptr>& chain,
                                      RevocationData& data) {
    bool answered = false;
    for (const std::string& url : CertificateChainBuilder::ocspUrls(cert)) {
        try {
            OcspRequestPtr request(OCSP_REQUEST_new());
            // On success OCSP_request_add0_id takes ownership of id, so it is freed here only on
            // the failure path.
            OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), cert, issuer);
            if (!request || !id || !OCSP_request_add0_id(request.get(), id)) {
                OCSP_CERTID_free(id);
                throwOpenSslError("An OCSP request could not be made");
            }
            // A null value with length -1 has OpenSSL make a random nonce.
            OCSP_request_add1_nonce(request.get(), nullptr, -1);
            const Bytes reply =
                m_fetcher.post(url, toDer<OCSP_REQUEST, i2d_OCSP_REQUEST>(request.get()),
                               "application/ocsp-request");

            const unsigned char* p = reply.data();
            OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &p, long(reply.size())));
            if (!response)
                throwOpenSslError("The OCSP reply from " + url + " could not be read");
            if (OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
                throw SigningError("The OCSP responder at " + url + " refused the request: " +
                                   OCSP_response_status_str(OCSP_response_status(response.get())));
            OcspBasicPtr basic(OCSP_response_get1_basic(response.get()));
            if (!basic)
                throwOpenSslError("The OCSP reply from " + url + " holds no answer");
            // Zero means both carry nonces that differ. A reply without a nonce is still accepted.
            if (OCSP_check_nonce(request.get(), basic.get()) == 0)
                throw SigningError("The OCSP reply from " + url + " answers another request");

            // The stack only borrows the chain's pointers, and sk_X509_free releases the stack
            // alone. It lets OCSP_basic_verify find a responder certificate within the chain.
            STACK_OF(X509)* chainStack = sk_X509_new_null();
            for (const auto& c : chain)
                sk_X509_push(chainStack, c.get());
            X509StorePtr store = storeOf(chain);
            const int verified = OCSP_basic_verify(basic.get(), chainStack, store.get(), 0);
            sk_X509_free(chainStack);
            if (verified <= 0)
                throwOpenSslError("The OCSP reply from " + url + " is not signed by the issuer");

            int status = 0, reason = 0;
            ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
            // A second id is made because the first now belongs to the request.
            OcspCertIdPtr lookup(OCSP_cert_to_id(EVP_sha1(), cert, issuer));
            if (!OCSP_resp_find_status(basic.get(), lookup.get(), &status, &reason, &revoked,
                                       &thisUpdate, &nextUpdate))
                throw SigningError("The OCSP reply from " + url + " does not name " + nameOf(cert));
            // Times may be off by 300 seconds, and -1 puts no limit on how old thisUpdate may be.
            if (!OCSP_check_validity(thisUpdate, nextUpdate, kClockSkewSeconds, -1))
                throwOpenSslError("The OCSP reply from " + url + " is out of date");
            if (status == V_OCSP_CERTSTATUS_REVOKED)
                throw RevokedCertificateError(nameOf(cert) + " has been revoked");
            // An unknown status becomes a note, and the next address is tried.
            if (status != V_OCSP_CERTSTATUS_GOOD)
                throw SigningError("The OCSP responder at " + url + " does not know " +
                                   nameOf(cert));

            // The whole reply is kept, along with the certificates it carries, so that a delegated
            // responder's signature can be checked later.
            data.ocspResponses.push_back(reply);
            const STACK_OF(X509)* signers = OCSP_resp_get0_certs(basic.get());
            for (int i = 0; i < sk_X509_num(signers); ++i)
                data.certificates.push_back(x509ToDer(sk_X509_value(signers, i)));
            answered = true;
            break;
        } catch (const RevokedCertificateError&) {
            throw;
        } catch (const SigningError& error) {
            m_notes.emplace_back(error.what());
        }
    }
    // Clears errors left by failed attempts so they do not reach later OpenSSL calls.
    ERR_clear_error();
    return answered;
}

bool RevocationDataFetcher::fetchCrl(X509* cert, X509* issuer, RevocationData& data) {
    bool answered = false;
    // Unlike OCSP there is no break: every address that gives an accepted list adds it.
    for (const std::string& url : CertificateChainBuilder::crlUrls(cert)) {
        try {
            const Bytes reply = m_fetcher.get(url);
            const unsigned char* p = reply.data();
            X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, long(reply.size())));
            // A list that is not DER is tried as PEM, after clearing the failed DER parse's
            // errors.
            if (!crl) {
                ERR_clear_error();
                BioPtr bio(BIO_new_mem_buf(reply.data(), int(reply.size())));
                crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
            }
            if (!crl)
                throwOpenSslError("The revocation list from " + url + " could not be read");
            if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0 ||
                X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) <= 0)
                throwOpenSslError("The revocation list from " + url +
                                  " is not signed by the issuer");
            const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
            // A list without nextUpdate is accepted, and no clock skew is allowed here.
            if (next && X509_cmp_time(next, nullptr) < 0)
                throw SigningError("The revocation list from " + url + " is out of date");
            X509_REVOKED* entry = nullptr;
            // Only 1 counts as revoked; a return of 2 (an entry marked removeFromCRL) does not.
            if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1)
                throw RevokedCertificateError(nameOf(cert) + " has been revoked");
            // Re-encoding stores a PEM reply as DER.
            data.crls.push_back(toDer<X509_CRL, i2d_X509_CRL>(crl.get()));
            answered = true;
        } catch (const RevokedCertificateError&) {
            throw;
        } catch (const SigningError& error) {
            m_notes.emplace_back(error.what());
        }
    }
    ERR_clear_error();
    return answered;
}

} // namespace tokenkit
