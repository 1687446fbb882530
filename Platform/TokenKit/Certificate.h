#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tokenkit {

class CertVault;
namespace detail {
class Pkcs11Session;
struct ParsedCertificate;
} // namespace detail

// An X.509 certificate, either listed from a token (then it may know its private key there and
// the session that found it) or made from DER alone. The DER is read once, when the object is
// made; copies share it and what was read from it, which never changes afterwards (so copies
// may be read on different threads). Copies share the token link too.
class Certificate {
public:
    Certificate() = default;

    // None when der is not one whole DER X.509 certificate. The result has no private key.
    static std::optional<Certificate> fromDer(const std::vector<unsigned char>& der);
    static std::optional<Certificate> fromDer(std::vector<unsigned char>&& der);

    // The DER in base64, broken into lines of 76 characters by CRLF; empty when this object
    // holds no certificate.
    std::string getEncoded() const;
    const std::vector<unsigned char>& der() const;

    // True when the token listing found a private key with this certificate's CKA_ID.
    bool hasPrivateKey() const { return m_keyHandle != 0 && m_session != nullptr; }

    // The first byte of the key-usage bit string (0x80 digitalSignature, 0x40 nonRepudiation,
    // ...), 0 without the extension; none when no certificate is held or it does not parse.
    std::optional<int> intendedKeyUsage() const;
    // Common names (UTF-8), as fit to show on one line (displayText): without control and
    // bidirectional formatting characters, at most kDisplayNameCharacters long; empty when
    // there is none.
    std::string subjectCN() const;
    std::string issuerCN() const;

    // True when signature is an RSASSA-PKCS1-v1_5 signature over the SHA-256 digest made with
    // the private key of this certificate's public key: one public-key operation (the key is
    // decoded on first use and kept with the DER). False for anything else, including a
    // certificate whose key is not RSA or does not decode.
    bool verifiesSha256Signature(const std::vector<unsigned char>& digest,
                                 const std::vector<unsigned char>& signature) const;

    // The vault stays the caller's; it must outlive this certificate's use of it.
    bool useCertVault(CertVault& vault);
    const CertVault* certVault() const { return m_vault; }

    // DER of every other certificate the same token listing found (chain building material),
    // copied only when asked.
    std::vector<std::vector<unsigned char>> companionCertificates() const;

    std::string lastErrorText() const { return m_lastError; }

private:
    friend class Pkcs11;
    friend class Rsa;

    using Parsed = std::shared_ptr<const detail::ParsedCertificate>;

    Parsed m_parsed; // null: no certificate
    std::shared_ptr<detail::Pkcs11Session> m_session;
    unsigned long m_keyHandle = 0; // CK_OBJECT_HANDLE of the private key; 0 = none
    std::shared_ptr<const std::vector<Parsed>> m_listing;
    size_t m_listingIndex = 0;
    CertVault* m_vault = nullptr;
    std::string m_lastError;
};

} // namespace tokenkit
