#include "Certificate.h"

#include "CertVault.h"
#include "DisplayText.h"
#include "OpenSslSupport.h"

#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>

namespace tokenkit {

namespace detail {

// What the kit reads from a certificate, taken from its DER once.
struct ParsedCertificate {
    ParsedCertificate(std::vector<unsigned char>&& der, std::optional<int> keyUsage,
                      std::string subjectCN, std::string issuerCN)
        : der(std::move(der))
        , keyUsage(keyUsage)
        , subjectCN(std::move(subjectCN))
        , issuerCN(std::move(issuerCN)) {}

    const std::vector<unsigned char> der;
    const std::optional<int> keyUsage;
    const std::string subjectCN;
    const std::string issuerCN;

    // True when signature is RSASSA-PKCS1-v1_5 with SHA-256 over digest under the certificate's
    // public key. The key is decoded, and a verifying context made ready, on first use: a
    // listing never needs them, and decoding a key costs more than reading all the rest. The
    // context is used again for every signature, one at a time (making it costs a third of the
    // check).
    bool verifiesSha256(const std::vector<unsigned char>& digest,
                        const std::vector<unsigned char>& signature) const {
        std::call_once(m_verifierOnce, [this] {
            // What fails here is told by the missing context; the error queue stays as it was.
            ERR_set_mark();
            const unsigned char* p = der.data();
            X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
            EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
            if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
                OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> verifier(
                    EVP_PKEY_CTX_new(key, nullptr));
                if (verifier && EVP_PKEY_verify_init(verifier.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(verifier.get(), RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(verifier.get(), EVP_sha256()) == 1)
                    m_verifier = std::move(verifier); // it holds its own reference to the key
            }
            ERR_pop_to_mark();
        });
        if (!m_verifier || digest.size() != 32)
            return false;
        const std::lock_guard lock(m_verifierMutex);
        ERR_set_mark();
        const bool verified = EVP_PKEY_verify(m_verifier.get(), signature.data(), signature.size(),
                                              digest.data(), digest.size()) == 1;
        ERR_pop_to_mark();
        return verified;
    }

private:
    mutable std::once_flag m_verifierOnce;
    mutable std::mutex m_verifierMutex;
    mutable OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> m_verifier;
};

} // namespace detail

namespace {

// The certificate's structure as OpenSSL's own ASN.1 types decode it, with one difference from
// X509: the public key stays as its encoded algorithm and bit string. d2i_X509 also turns the
// key into an EVP_PKEY through the provider decoders, which costs about ten times all the
// rest, and nothing here needs the key. What is accepted is what d2i_X509 accepts (it too
// keeps a certificate whose key it cannot decode); the certificate tests hold the two side by
// side over damaged inputs.
// The ASN.1 macros are declarations that the formatter does not recognise.
// clang-format off
typedef struct {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* key;
} EncodedPublicKey;

ASN1_SEQUENCE(EncodedPublicKey) = {
    ASN1_SIMPLE(EncodedPublicKey, algorithm, X509_ALGOR),
    ASN1_SIMPLE(EncodedPublicKey, key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(EncodedPublicKey)

typedef struct {
    ASN1_INTEGER* version;
    ASN1_INTEGER* serialNumber;
    X509_ALGOR* signature;
    X509_NAME* issuer;
    X509_VAL* validity;
    X509_NAME* subject;
    EncodedPublicKey* key;
    ASN1_BIT_STRING* issuerUID;
    ASN1_BIT_STRING* subjectUID;
    STACK_OF(X509_EXTENSION) * extensions;
} CertificateBody;

ASN1_SEQUENCE(CertificateBody) = {
    ASN1_EXP_OPT(CertificateBody, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(CertificateBody, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(CertificateBody, signature, X509_ALGOR),
    ASN1_SIMPLE(CertificateBody, issuer, X509_NAME),
    ASN1_SIMPLE(CertificateBody, validity, X509_VAL),
    ASN1_SIMPLE(CertificateBody, subject, X509_NAME),
    ASN1_SIMPLE(CertificateBody, key, EncodedPublicKey),
    ASN1_IMP_OPT(CertificateBody, issuerUID, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(CertificateBody, subjectUID, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(CertificateBody, extensions, X509_EXTENSION, 3),
} ASN1_SEQUENCE_END(CertificateBody)

typedef struct {
    CertificateBody* body;
    X509_ALGOR* signatureAlgorithm;
    ASN1_BIT_STRING* signature;
} SignedCertificate;

ASN1_SEQUENCE(SignedCertificate) = {
    ASN1_SIMPLE(SignedCertificate, body, CertificateBody),
    ASN1_SIMPLE(SignedCertificate, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(SignedCertificate, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(SignedCertificate)

struct SignedCertificateFree {
    void operator()(SignedCertificate* certificate) const {
        ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(certificate),
                       ASN1_ITEM_rptr(SignedCertificate));
    }
};
// clang-format on

// The first byte of the key-usage bits, 0 without the extension, none when it does not decode
// (or appears twice), as X509_get_ext_d2i reports it.
std::optional<int> keyUsageOf(const STACK_OF(X509_EXTENSION) * extensions) {
    int critical = 0;
    auto* usage = static_cast<ASN1_BIT_STRING*>(
        X509V3_get_d2i(extensions, NID_key_usage, &critical, nullptr));
    if (!usage)
        return critical == -1 ? std::optional<int>(0) : std::nullopt; // -1: no extension
    const int first = ASN1_STRING_length(usage) > 0 ? ASN1_STRING_get0_data(usage)[0] : 0;
    ASN1_BIT_STRING_free(usage);
    return first;
}

// The whole of der as one certificate, or null.
std::shared_ptr<const detail::ParsedCertificate> parse(std::vector<unsigned char>&& der) {
    if (der.empty())
        return nullptr;
    const unsigned char* p = der.data();
    std::unique_ptr<SignedCertificate, SignedCertificateFree> certificate(
        reinterpret_cast<SignedCertificate*>(ASN1_item_d2i(
            nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(SignedCertificate))));
    if (!certificate || p != der.data() + der.size())
        return nullptr;
    const CertificateBody& body = *certificate->body;
    // The names go to the screens and into the stored rows: made fit to show here, once.
    return std::make_shared<const detail::ParsedCertificate>(
        std::move(der), keyUsageOf(body.extensions),
        displayText(commonName(body.subject), kDisplayNameCharacters),
        displayText(commonName(body.issuer), kDisplayNameCharacters));
}

} // namespace

std::optional<Certificate> Certificate::fromDer(const std::vector<unsigned char>& der) {
    return fromDer(std::vector<unsigned char>(der));
}

std::optional<Certificate> Certificate::fromDer(std::vector<unsigned char>&& der) {
    auto parsed = parse(std::move(der));
    if (!parsed)
        return std::nullopt;
    Certificate certificate;
    certificate.m_parsed = std::move(parsed);
    return certificate;
}

const std::vector<unsigned char>& Certificate::der() const {
    static const std::vector<unsigned char> none;
    return m_parsed ? m_parsed->der : none;
}

std::string Certificate::getEncoded() const {
    const std::vector<unsigned char>& bytes = der();
    if (bytes.empty())
        return {};
    // Each line of 76 characters encodes 57 bytes; encoded straight into place.
    constexpr size_t lineBytes = 57, lineLength = 76;
    const size_t lines = (bytes.size() + lineBytes - 1) / lineBytes;
    std::string text(4 * ((bytes.size() + 2) / 3) + 2 * (lines - 1) + 1, '\0');
    size_t at = 0;
    for (size_t i = 0; i < bytes.size(); i += lineBytes) {
        if (i > 0) {
            text[at++] = '\r';
            text[at++] = '\n';
        }
        const size_t chunk = std::min(lineBytes, bytes.size() - i);
        at += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[at]),
                                                  bytes.data() + i, static_cast<int>(chunk)));
    }
    static_assert(lineBytes / 3 * 4 == lineLength);
    text.resize(at);
    return text;
}

std::optional<int> Certificate::intendedKeyUsage() const {
    return m_parsed ? m_parsed->keyUsage : std::nullopt;
}

std::string Certificate::subjectCN() const {
    return m_parsed ? m_parsed->subjectCN : std::string();
}

std::string Certificate::issuerCN() const {
    return m_parsed ? m_parsed->issuerCN : std::string();
}

bool Certificate::verifiesSha256Signature(const std::vector<unsigned char>& digest,
                                          const std::vector<unsigned char>& signature) const {
    return m_parsed && m_parsed->verifiesSha256(digest, signature);
}

bool Certificate::useCertVault(CertVault& vault) {
    m_vault = &vault;
    m_lastError = "UseCertVault:\nSuccess.\n";
    return true;
}

std::vector<std::vector<unsigned char>> Certificate::companionCertificates() const {
    std::vector<std::vector<unsigned char>> others;
    if (!m_listing)
        return others;
    others.reserve(m_listing->size());
    for (size_t i = 0; i < m_listing->size(); ++i) {
        if (i != m_listingIndex)
            others.push_back((*m_listing)[i]->der);
    }
    return others;
}

} // namespace tokenkit
