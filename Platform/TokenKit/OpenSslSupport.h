#pragma once

#include "DisplayText.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tokenkit {

using Bytes = std::vector<unsigned char>;

// Owning pointers for the OpenSSL objects the PDF signer handles.
template <typename T, void (*Free)(T*)> struct OpenSslDeleter {
    void operator()(T* p) const noexcept { Free(p); }
};
template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509CrlPtr = OpenSslPtr<X509_CRL, X509_CRL_free>;
using X509StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using OcspRequestPtr = OpenSslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = OpenSslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OpenSslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OpenSslPtr<OCSP_CERTID, OCSP_CERTID_free>;

// The OpenSSL error queue as one line (emptied), or an empty text when it holds nothing.
std::string takeOpenSslErrors();

// Thrown by the PDF signer's internals; what() is one sentence for the last-error text.
class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SigningError with `what` and the OpenSSL error queue.
[[noreturn]] void throwOpenSslError(const std::string& what);

X509Ptr x509FromDer(const Bytes& der);
Bytes x509ToDer(const X509* cert);
Bytes sha256(const unsigned char* data, size_t size);
inline Bytes sha256(const Bytes& data) {
    return sha256(data.data(), data.size());
}

// The name's first common name (UTF-8), empty when it has none.
std::string commonName(const X509_NAME* name);

// The subject's common name as fit to show (displayText), empty when it has none: it goes into
// texts people read, the signature's visible box and error messages.
inline std::string commonNameOf(const X509* cert) {
    return displayText(commonName(X509_get_subject_name(cert)), kDisplayNameCharacters);
}

// Upper-case hex, as PDF hex strings and VRI keys spell bytes.
std::string toHex(const unsigned char* data, size_t size);
inline std::string toHex(const Bytes& data) {
    return toHex(data.data(), data.size());
}

} // namespace tokenkit
