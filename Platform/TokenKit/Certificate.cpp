#include "Certificate.h"

#include "CertVault.h"
#include "X509Reading.h"

#include <algorithm>

namespace tokenkit {

std::optional<Certificate> Certificate::fromDer(const std::vector<unsigned char>& der) {
    return fromDer(std::vector<unsigned char>(der));
}

std::optional<Certificate> Certificate::fromDer(std::vector<unsigned char>&& der) {
    auto parsed = detail::x509Reader().read(std::move(der));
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
    return bytes.empty() ? std::string() : detail::x509Reader().encodeBase64Lines(bytes);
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
