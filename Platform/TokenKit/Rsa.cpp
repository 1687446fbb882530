#include "Rsa.h"

#include "Pkcs11Session.h"

#include <algorithm>
#include <cctype>

namespace tokenkit {

namespace {

// DER of DigestInfo { AlgorithmIdentifier { id-sha256, NULL }, OCTET STRING (32 bytes) }
// up to the digest itself (RFC 8017, section 9.2, note 1).
constexpr unsigned char kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                     0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                     0x01, 0x05, 0x00, 0x04, 0x20};
constexpr size_t kSha256Size = 32;

} // namespace

bool Rsa::setX509Cert(const Certificate& certificate, bool usePrivateKey) {
    m_log.begin("SetX509Cert");
    if (certificate.der().empty())
        return m_log.failed("The certificate object holds no certificate.");
    if (usePrivateKey && !certificate.hasPrivateKey())
        return m_log.failed("The certificate has no private key on a token.");
    m_certificate = certificate;
    m_usePrivateKey = usePrivateKey;
    return m_log.succeeded();
}

std::optional<std::vector<unsigned char>> Rsa::signHash(const std::vector<unsigned char>& digest,
                                                        std::string_view hashAlg) {
    m_log.begin("SignHash");
    std::string algorithm(hashAlg);
    std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    algorithm.erase(std::remove(algorithm.begin(), algorithm.end(), '-'), algorithm.end());
    if (algorithm != "sha256") {
        m_log.failed("Unsupported hash algorithm: " + std::string(hashAlg));
        return std::nullopt;
    }
    if (digest.size() != kSha256Size) {
        m_log.failed("A SHA-256 digest has 32 bytes, not " + std::to_string(digest.size()) + ".");
        return std::nullopt;
    }
    if (!m_usePrivateKey || !m_certificate.hasPrivateKey()) {
        m_log.failed("No token private key is set (setX509Cert with usePrivateKey).");
        return std::nullopt;
    }
    const auto& session = m_certificate.m_session;
    if (!session->isOpen()) {
        m_log.failed("The token session that listed the certificate is closed.");
        return std::nullopt;
    }

    std::vector<unsigned char> digestInfo(std::begin(kSha256DigestInfoPrefix),
                                          std::end(kSha256DigestInfoPrefix));
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());

    const auto calls = session->module().exclusiveCalls();
    CK_FUNCTION_LIST* f = session->functions();
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    if (!m_log.check("C_SignInit",
                     f->C_SignInit(session->handle(), &mechanism, m_certificate.m_keyHandle))) {
        m_log.failed();
        return std::nullopt;
    }
    // Size query first; it leaves the operation active for the real call.
    CK_ULONG size = 0;
    if (!m_log.check("C_Sign",
                     f->C_Sign(session->handle(), digestInfo.data(),
                               static_cast<CK_ULONG>(digestInfo.size()), nullptr, &size))) {
        m_log.failed();
        return std::nullopt;
    }
    const CK_ULONG asked = size;
    const bool believable = size > 0 && size <= detail::limits::kSignatureBytes;
    // An unbelievable size still gets the real call, into the largest buffer a signature needs,
    // so that the operation ends and the session can sign again; its answer is not used.
    std::vector<unsigned char> signature(believable ? size : detail::limits::kSignatureBytes);
    CK_RV rv = CKR_OK;
    // A module whose size query answered short says how much it needs when the buffer is too
    // small, and keeps the operation active for one more call; once with the size it names,
    // within the bound.
    for (int attempt = 0; attempt < 2; ++attempt) {
        size = static_cast<CK_ULONG>(signature.size());
        rv = f->C_Sign(session->handle(), digestInfo.data(),
                       static_cast<CK_ULONG>(digestInfo.size()), signature.data(), &size);
        if (rv != CKR_BUFFER_TOO_SMALL || attempt > 0 || size <= signature.size() ||
            size > detail::limits::kSignatureBytes)
            break;
        m_log.check("C_Sign", rv);
        m_log.note("C_Sign asks for " + std::to_string(size) + " bytes; asked again.");
        signature.resize(size);
    }
    if (rv == CKR_BUFFER_TOO_SMALL) {
        // The operation is still active, and would answer every later sign of this session
        // with CKR_OPERATION_ACTIVE. A new session ends it and keeps the login.
        m_log.check("C_Sign", rv);
        m_log.note("C_Sign did not finish; the session is renewed to end the operation.");
        session->renew(m_log);
        m_log.failed();
        return std::nullopt;
    }
    if (!believable) {
        m_log.failed("C_Sign's size query answered " + std::to_string(asked) +
                     " bytes; an RSA signature has between 1 and " +
                     std::to_string(detail::limits::kSignatureBytes) + ".");
        return std::nullopt;
    }
    if (!m_log.check("C_Sign", rv)) {
        m_log.failed();
        return std::nullopt;
    }
    if (size == 0 || size > signature.size()) {
        m_log.failed("C_Sign reported " + std::to_string(size) + " signature bytes in room for " +
                     std::to_string(signature.size()) + ".");
        return std::nullopt;
    }
    signature.resize(size);
    // The token signs with the key that has the certificate's CKA_ID, which need not be the
    // certificate's key; and a module may answer anything of the right length. A signature
    // that the certificate does not vouch for is never handed on.
    if (!m_certificate.verifiesSha256Signature(digest, signature)) {
        m_log.failed("The token's signature does not verify with the certificate's public key: "
                     "the token's key with this certificate's CKA_ID is not the certificate's "
                     "key, or the module answered wrongly.");
        return std::nullopt;
    }
    m_log.succeeded();
    return signature;
}

} // namespace tokenkit
