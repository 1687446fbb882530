/*
 * Makes a detached CMS SignedData in two passes. makeDraft assembles a partial CMS: the signer
 * info, the signed attributes and the embedded certificates, but no signature. signedAttributes
 * encodes that draft's attributes as the DER SET the key signs. build hashes that SET with SHA-256
 * and gets the signature from the DigestSigner. It then makes a new draft from the same inputs,
 * puts the signature in it and encodes the ContentInfo. maximumSize runs build with a dummy digest
 * and a signature of the modulus length to measure the result.
 */
#include "CmsSignedDataBuilder.h"

#include <openssl/ess.h>
#include <openssl/pkcs7.h>

namespace tokenkit {

namespace {

// id-spq-ets-uri: the qualifier that says where the policy document is published.
constexpr const char* kSpUriOid = "1.2.840.113549.1.9.16.5.1";

// DER tag-length-value. A length below 0x80 takes one byte; a longer one becomes 0x80 plus the
// count of length bytes, followed by the length in big-endian. Example: 300 content bytes give
// 0x82 0x01 0x2C.
Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    const size_t size = content.size();
    if (size < 0x80) {
        out.push_back(static_cast<unsigned char>(size));
    } else {
        Bytes length;
        // Takes the low byte each round and inserts it at the front, which yields big-endian
        // order; 300 gives 0x01, 0x2C.
        for (size_t s = size; s; s >>= 8)
            length.insert(length.begin(), static_cast<unsigned char>(s & 0xff));
        out.push_back(static_cast<unsigned char>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins the parts in order; an empty part adds nothing, which is how optional fields are left out.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// With no_name set to 1, OBJ_txt2obj accepts only the dotted numeric form, not short or long
// names. The first i2d call measures and the second writes, advancing p.
Bytes oidDer(const char* dotted) {
    OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(dotted, 1));
    if (!object)
        throwOpenSslError(std::string("The identifier ") + dotted + " is not valid");
    const int size = i2d_ASN1_OBJECT(object.get(), nullptr);
    // When size is not positive the buffer is empty and the throw below comes before anything is
    // written.
    Bytes der(size_t(size > 0 ? size : 0));
    unsigned char* p = der.data();
    if (size <= 0 || i2d_ASN1_OBJECT(object.get(), &p) != size)
        throwOpenSslError(std::string("The identifier ") + dotted + " could not be encoded");
    return der;
}

Bytes sha256AlgorithmDer() {
    OpenSslPtr<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    if (!algorithm)
        throwOpenSslError("An algorithm identifier could not be made");
    X509_ALGOR_set_md(algorithm.get(), EVP_sha256());
    const int size = i2d_X509_ALGOR(algorithm.get(), nullptr);
    Bytes der(size_t(size > 0 ? size : 0));
    unsigned char* p = der.data();
    if (size <= 0 || i2d_X509_ALGOR(algorithm.get(), &p) != size)
        throwOpenSslError("An algorithm identifier could not be encoded");
    return der;
}

// SignaturePolicyIdentifier (RFC 5126): the policy's identifier, the hash it declares and its
// publication address.
Bytes signaturePolicyDer(const SignaturePolicy& policy) {
    // SigPolicyHash: SEQUENCE { AlgorithmIdentifier sha256, OCTET STRING hash }. policy.hash is
    // used as given; its length is not checked here.
    const Bytes hashAndValue = tlv(0x30, concat({sha256AlgorithmDer(), tlv(0x04, policy.hash)}));
    Bytes qualifiers;
    if (!policy.uri.empty()) {
        const Bytes uri(policy.uri.begin(), policy.uri.end());
        // SigPolicyQualifiers with one entry: SEQUENCE OF SEQUENCE { id-spq-ets-uri, IA5String uri
        // }. With an empty uri, qualifiers stays empty and is left out of the result.
        qualifiers = tlv(0x30, tlv(0x30, concat({oidDer(kSpUriOid), tlv(0x16, uri)})));
    }
    // SEQUENCE { policy OID, hash, qualifiers when present }.
    return tlv(0x30, concat({oidDer(policy.oid.c_str()), hashAndValue, qualifiers}));
}

// Hashes the signer certificate with SHA-256, adds no further certificates (nullptr) and, with the
// last argument 1, includes the issuer and serial number.
Bytes signingCertificateV2Der(const X509* signer) {
    OpenSslPtr<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> value(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), signer, nullptr, 1));
    if (!value)
        throwOpenSslError("The signing-certificate attribute could not be made");
    const int size = i2d_ESS_SIGNING_CERT_V2(value.get(), nullptr);
    Bytes der(size_t(size > 0 ? size : 0));
    unsigned char* p = der.data();
    if (size <= 0 || i2d_ESS_SIGNING_CERT_V2(value.get(), &p) != size)
        throwOpenSslError("The signing-certificate attribute could not be encoded");
    return der;
}

} // namespace

// signerInfo points into cms and is valid only as long as cms is.
struct CmsSignedDataBuilder::Draft {
    CmsPtr cms;
    CMS_SignerInfo* signerInfo = nullptr;
};

CmsSignedDataBuilder::CmsSignedDataBuilder(const X509* signer,
                                           std::vector<const X509*> embeddedCertificates,
                                           bool signingCertificateV2,
                                           std::optional<SignaturePolicy> policy)
    : m_signer(signer)
    , m_certificates(std::move(embeddedCertificates))
    , m_signingCertificateV2(signingCertificateV2)
    , m_policy(std::move(policy)) {}

CmsSignedDataBuilder::Draft CmsSignedDataBuilder::makeDraft(const Bytes& messageDigest) const {
    Draft draft;
    draft.cms.reset(CMS_ContentInfo_new());
    // Detached: the signed content is not embedded; only its digest goes in, through the
    // messageDigest attribute.
    if (!draft.cms || !CMS_SignedData_init(draft.cms.get()) ||
        !CMS_set_detached(draft.cms.get(), 1))
        throwOpenSslError("The CMS structure could not be made");

    // CMS_add1_signer wants a key matching the certificate; the public key matches, and with
    // CMS_PARTIAL nothing is signed with it. The signature is put in afterwards.
    X509* signer = const_cast<X509*>(m_signer);
    EVP_PKEY* publicKey = X509_get0_pubkey(signer);
    // Only RSA keys are accepted; any other key type throws before a signer is added.
    if (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA)
        throw SigningError("The signing certificate does not hold an RSA key");
    // CMS_NOCERTS keeps the signer certificate out of the certificate set, so only
    // embeddedCertificates are added (below). CMS_NOSMIMECAP leaves out the S/MIME capabilities
    // attribute.
    draft.signerInfo = CMS_add1_signer(draft.cms.get(), signer, publicKey, EVP_sha256(),
                                       CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOCERTS);
    if (!draft.signerInfo)
        throwOpenSslError("The CMS signer could not be added");

    CMS_SignerInfo* si = draft.signerInfo;
    // The content type is id-data, and messageDigest holds the caller's bytes as they are; their
    // size is not checked here.
    if (!CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                     OBJ_nid2obj(NID_pkcs7_data), -1) ||
        !CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                     messageDigest.data(), int(messageDigest.size())))
        throwOpenSslError("The CMS signed attributes could not be added");
    if (m_signingCertificateV2) {
        const Bytes der = signingCertificateV2Der(m_signer);
        if (!CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE,
                                         der.data(), int(der.size())))
            throwOpenSslError("The signing-certificate attribute could not be added");
    }
    if (m_policy) {
        const Bytes der = signaturePolicyDer(*m_policy);
        if (!CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_ets_sigPolicyId, V_ASN1_SEQUENCE,
                                         der.data(), int(der.size())))
            throwOpenSslError("The signature-policy attribute could not be added");
    }
    // Certificates are embedded in the order given; CMS_add1_cert takes its own reference.
    for (const X509* cert : m_certificates) {
        if (CMS_add1_cert(draft.cms.get(), const_cast<X509*>(cert)) <= 0)
            throwOpenSslError("A certificate could not be embedded");
    }
    return draft;
}

Bytes CmsSignedDataBuilder::signedAttributes(const Bytes& messageDigest) const {
    // The stack below only borrows the draft's attributes: sk_X509_ATTRIBUTE_free releases the
    // stack, not the attributes, which still belong to the signer info.
    Draft draft = makeDraft(messageDigest);
    // The signed bytes are the attributes as a DER SET OF (sorted, universal SET tag), the
    // same encoding a verifier rebuilds.
    STACK_OF(X509_ATTRIBUTE)* attributes = sk_X509_ATTRIBUTE_new_null();
    for (int i = 0; i < CMS_signed_get_attr_count(draft.signerInfo); ++i)
        sk_X509_ATTRIBUTE_push(attributes, CMS_signed_get_attr(draft.signerInfo, i));
    unsigned char* der = nullptr;
    const int size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attributes), &der,
                                   ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    sk_X509_ATTRIBUTE_free(attributes);
    if (size <= 0)
        throwOpenSslError("The signed attributes could not be encoded");
    Bytes out(der, der + size);
    OPENSSL_free(der);
    return out;
}

Bytes CmsSignedDataBuilder::build(const Bytes& messageDigest, const DigestSigner& sign) const {
    const Bytes attributes = signedAttributes(messageDigest);
    // The DigestSigner gets the 32-byte SHA-256 of the encoded attributes, not the attributes
    // themselves.
    const Bytes signature = sign(sha256(attributes));
    // Example: a 2048-bit key gives 256, so an empty signature or one longer than 256 bytes is
    // refused.
    const size_t modulusBytes = size_t(EVP_PKEY_get_size(X509_get0_pubkey(m_signer)));
    if (signature.empty() || signature.size() > modulusBytes)
        throw SigningError("The token returned a signature of the wrong size");

    // The draft used for the attributes was destroyed inside signedAttributes, so a new one is
    // made from the same messageDigest.
    Draft draft = makeDraft(messageDigest);
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(draft.signerInfo);
    if (!value || !ASN1_OCTET_STRING_set(value, signature.data(), int(signature.size())))
        throwOpenSslError("The signature could not be stored");
    const int size = i2d_CMS_ContentInfo(draft.cms.get(), nullptr);
    Bytes der(size_t(size > 0 ? size : 0));
    unsigned char* p = der.data();
    if (size <= 0 || i2d_CMS_ContentInfo(draft.cms.get(), &p) != size)
        throwOpenSslError("The CMS signature could not be encoded");
    return der;
}

// Example: a 2048-bit key gives a 256-byte signature of 0xff, the longest the check in build
// allows. The digest only needs the 32-byte SHA-256 length so that the attributes have their real
// size.
size_t CmsSignedDataBuilder::maximumSize() const {
    const size_t modulusBytes = size_t(EVP_PKEY_get_size(X509_get0_pubkey(m_signer)));
    const Bytes digest(32, 0);
    return build(digest, [&](const Bytes&) { return Bytes(modulusBytes, 0xff); }).size();
}

} // namespace tokenkit
