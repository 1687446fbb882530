#include "Certificate.h"

#include "CertVault.h"
#include "OpenSslSupport.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tokenkit {

namespace {

using X509Owner = std::unique_ptr<X509, decltype(&X509_free)>;

// The whole of der as one certificate, or null.
X509Owner parse(const std::vector<unsigned char>& der) {
    if (der.empty())
        return X509Owner(nullptr, X509_free);
    const unsigned char* p = der.data();
    X509Owner cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    if (cert && p != der.data() + der.size())
        cert.reset();
    return cert;
}

} // namespace

std::optional<Certificate> Certificate::fromDer(const std::vector<unsigned char>& der) {
    if (!parse(der))
        return std::nullopt;
    Certificate certificate;
    certificate.m_der = der;
    return certificate;
}

std::string Certificate::getEncoded() const {
    if (m_der.empty())
        return {};
    std::string base64(4 * ((m_der.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                       m_der.data(), static_cast<int>(m_der.size()));
    base64.resize(static_cast<size_t>(length));
    constexpr size_t lineLength = 76;
    std::string lines;
    lines.reserve(base64.size() + 2 * (base64.size() / lineLength + 1));
    for (size_t i = 0; i < base64.size(); i += lineLength) {
        if (i > 0)
            lines += "\r\n";
        lines.append(base64, i, lineLength);
    }
    return lines;
}

std::optional<int> Certificate::intendedKeyUsage() const {
    const X509Owner cert = parse(m_der);
    if (!cert)
        return std::nullopt;
    int critical = 0;
    auto* usage = static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(cert.get(), NID_key_usage, &critical, nullptr));
    if (!usage)
        return critical == -1 ? std::optional<int>(0) : std::nullopt; // -1: no extension
    const int first = ASN1_STRING_length(usage) > 0 ? ASN1_STRING_get0_data(usage)[0] : 0;
    ASN1_BIT_STRING_free(usage);
    return first;
}

std::string Certificate::subjectCN() const {
    const X509Owner cert = parse(m_der);
    return cert ? commonName(X509_get_subject_name(cert.get())) : std::string();
}

std::string Certificate::issuerCN() const {
    const X509Owner cert = parse(m_der);
    return cert ? commonName(X509_get_issuer_name(cert.get())) : std::string();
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
    for (size_t i = 0; i < m_listing->size(); ++i) {
        if (i != m_listingIndex)
            others.push_back((*m_listing)[i]);
    }
    return others;
}

} // namespace tokenkit
