#pragma once

#include "OpenSslSupport.h"
#include "PdfSigningOptions.h"

#include <functional>
#include <optional>
#include <vector>

namespace tokenkit {

// Signs a SHA-256 digest (32 bytes) with RSASSA-PKCS1-v1_5 and returns the signature bytes;
// throws SigningError when the key refuses. The PDF signer gets it from the token (or, in
// tests and benchmarks, from a software key).
using DigestSigner = std::function<Bytes(const Bytes& sha256Digest)>;

// A detached CMS SignedData over SHA-256 for one RSA signer: signed attributes content type,
// message digest, optionally signing-certificate-v2 and the signature-policy identifier. The
// signature over the DER of the signed attributes comes from a DigestSigner, so the private
// key never needs to be in this process.
class CmsSignedDataBuilder {
public:
    CmsSignedDataBuilder(const X509* signer, std::vector<const X509*> embeddedCertificates,
                         bool signingCertificateV2, std::optional<SignaturePolicy> policy);

    // The DER ContentInfo; messageDigest is the SHA-256 of the signed bytes.
    Bytes build(const Bytes& messageDigest, const DigestSigner& sign) const;

    // An upper bound of build()'s size (the signature is at most the modulus long).
    size_t maximumSize() const;

    // The DER SET of signed attributes whose SHA-256 the signer signs.
    Bytes signedAttributes(const Bytes& messageDigest) const;

private:
    struct Draft;
    Draft makeDraft(const Bytes& messageDigest) const;

    const X509* m_signer;
    std::vector<const X509*> m_certificates;
    bool m_signingCertificateV2;
    std::optional<SignaturePolicy> m_policy;
};

} // namespace tokenkit
