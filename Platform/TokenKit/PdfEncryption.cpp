/*
 * Encrypts data added by an incremental update with the same standard security handler the
 * document already uses. The constructor reads V, R, the string and stream methods and the file
 * key from qpdf once. encryptString and encryptStream then choose their method, derive a
 * per-object key from the owner's object and generation numbers, and run RC4 or AES-CBC. For an
 * unencrypted document m_active stays false and each call returns its input.
 */
#include "PdfEncryption.h"

#include "OpenSslSupport.h"

#include <qpdf/QPDFCryptoProvider.hh>

#include <openssl/rand.h>

namespace tokenkit {

namespace {

using CipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// RC4 through qpdf's crypto provider: OpenSSL 3 keeps RC4 in its legacy provider only.
std::string rc4(const std::string& key, const std::string& plain) {
    auto rc4 = QPDFCryptoProvider::getImpl();
    rc4->RC4_init(reinterpret_cast<const unsigned char*>(key.data()), int(key.size()));
    // RC4 output is as long as its input.
    std::string out(plain.size(), '\0');
    rc4->RC4_process(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                     reinterpret_cast<unsigned char*>(out.data()));
    rc4->RC4_finalize();
    return out;
}

// AES in CBC mode with PKCS#5 padding, the random IV in front of the cipher text.
std::string aesCbc(const EVP_CIPHER* cipher, const std::string& key, const std::string& plain) {
    // The derived key must fit the cipher, 16 bytes for AES-128 and 32 for AES-256, before OpenSSL
    // is given it.
    if (key.size() != size_t(EVP_CIPHER_get_key_length(cipher)))
        throw SigningError("The document's encryption key does not fit its cipher");
    unsigned char iv[16];
    if (RAND_bytes(iv, sizeof iv) != 1)
        throwOpenSslError("No initialisation vector could be made");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::string out(reinterpret_cast<const char*>(iv), sizeof iv);
    // Room for IV, data and a full padding block: 100 bytes of data reserve 132 and end as 16 +
    // 112 = 128.
    out.resize(sizeof iv + plain.size() + 16);
    auto* cipherText = reinterpret_cast<unsigned char*>(out.data()) + sizeof iv;
    int written = 0, last = 0;
    if (!ctx ||
        !EVP_EncryptInit_ex(ctx.get(), cipher, nullptr,
                            reinterpret_cast<const unsigned char*>(key.data()), iv) ||
        !EVP_EncryptUpdate(ctx.get(), cipherText, &written,
                           reinterpret_cast<const unsigned char*>(plain.data()),
                           int(plain.size())) ||
        !EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &last))
        throwOpenSslError("The update could not be encrypted");
    // Trimmed to the IV plus what update and final actually wrote.
    out.resize(sizeof iv + size_t(written + last));
    return out;
}

bool writable(QPDF::encryption_method_e method) {
    return method == QPDF::e_none || method == QPDF::e_rc4 || method == QPDF::e_aes ||
           method == QPDF::e_aesv3;
}

} // namespace

PdfEncryption::PdfEncryption(QPDF& pdf) {
    int p = 0;
    QPDF::encryption_method_e fileMethod = QPDF::e_none;
    m_active = pdf.isEncrypted(m_r, p, m_v, m_streamMethod, m_stringMethod, fileMethod);
    if (!m_active)
        return;
    // Crypt filters came with V 4; before, everything is RC4 (qpdf reports no method then).
    if (m_v < 4)
        m_streamMethod = m_stringMethod = QPDF::e_rc4;
    // A method other than none, RC4, AES or AESv3 stops signing here, before anything is written.
    if (!writable(m_streamMethod) || !writable(m_stringMethod))
        throw SigningError("The document is encrypted with a method that cannot be signed");
    m_key = pdf.getEncryptionKey();
    if (m_key.empty())
        throw SigningError("The document's encryption key could not be had");
}

std::string PdfEncryption::encryptString(const std::string& plain, QPDFObjGen owner) const {
    return encrypt(plain, owner, m_stringMethod);
}

std::string PdfEncryption::encryptStream(const std::string& plain, QPDFObjGen owner) const {
    return encrypt(plain, owner, m_streamMethod);
}

std::string PdfEncryption::encrypt(const std::string& plain, QPDFObjGen owner,
                                   QPDF::encryption_method_e method) const {
    // A method of none inside an encrypted file leaves that kind of data plain.
    if (!m_active || method == QPDF::e_none)
        return plain;
    const bool aes = method != QPDF::e_rc4;
    // The key depends on the owner's numbers, so the wrong owner gives data that readers decrypt
    // to garbage.
    const std::string key =
        QPDF::compute_data_key(m_key, owner.getObj(), owner.getGen(), aes, m_v, m_r);
    switch (method) {
    case QPDF::e_rc4:
        return rc4(key, plain);
    case QPDF::e_aes:
        return aesCbc(EVP_aes_128_cbc(), key, plain);
    // The constructor lets only e_aesv3 reach this branch.
    default:
        return aesCbc(EVP_aes_256_cbc(), key, plain);
    }
}

} // namespace tokenkit
