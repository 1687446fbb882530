/*
 * Small OpenSSL helpers for the PDF signer: they drain the error queue into text, raise
 * SigningError, convert certificates to and from DER, hash with SHA-256, read a common name and
 * spell bytes as hex. Failures throw instead of returning a status.
 */
#include "OpenSslSupport.h"

#include <openssl/sha.h>

namespace tokenkit {

std::string takeOpenSslErrors() {
    std::string text;
    // Each ERR_get_error pops one entry, so the loop both collects and empties the queue, stopping
    // at code 0.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

void throwOpenSslError(const std::string& what) {
    const std::string detail = takeOpenSslErrors();
    throw SigningError(detail.empty() ? what : what + " (" + detail + ")");
}

X509Ptr x509FromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    // d2i_X509 advances p past what it parsed, so p short of the end means trailing bytes, which
    // are refused like a parse failure.
    if (!cert || p != der.data() + der.size())
        throwOpenSslError("A certificate could not be read");
    return cert;
}

Bytes x509ToDer(const X509* cert) {
    // A null output pointer makes i2d_X509 return only the length, so the buffer is sized before
    // the second call fills it.
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0)
        throwOpenSslError("A certificate could not be encoded");
    Bytes der(static_cast<size_t>(size));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

Bytes sha256(const unsigned char* data, size_t size) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    if (!EVP_Digest(data, size, digest.data(), nullptr, EVP_sha256(), nullptr))
        throwOpenSslError("SHA-256 failed");
    return digest;
}

std::string commonName(const X509_NAME* name) {
    if (!name)
        return {};
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<char*>(utf8), size_t(length));
    OPENSSL_free(utf8);
    return text;
}

std::string toHex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0x3C gives "3C".
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
    }
    return text;
}

} // namespace tokenkit
