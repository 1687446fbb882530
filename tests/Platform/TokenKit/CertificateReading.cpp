/*
 * Reads one DER certificate's key usage and subject and issuer common names twice, once with
 * OpenSSL's own parser and once with tokenkit::Certificate, so callers can compare the two
 * readings.
 */
#include "CertificateReading.h"

#include "Certificate.h"
#include "DisplayText.h"
#include "OpenSslSupport.h"

#include <openssl/x509v3.h>

namespace certcheck {

std::optional<CertificateReading> readWithOpenSsl(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    tokenkit::X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
    // d2i_X509 advances p past what it parsed, so p short of the end means trailing bytes, and the
    // input counts as refused.
    if (der.empty() || !cert || p != der.data() + der.size())
        return std::nullopt;
    CertificateReading reading;
    int critical = 0;
    auto* usage = static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(cert.get(), NID_key_usage, &critical, nullptr));
    if (usage) {
        // The first byte of the bit string holds key usage bits 0 to 7; an empty string reads as
        // 0.
        reading.keyUsage = ASN1_STRING_length(usage) > 0 ? ASN1_STRING_get0_data(usage)[0] : 0;
        ASN1_BIT_STRING_free(usage);
    } else if (critical == -1) {
        reading.keyUsage = 0;
    }
    // The kit hands names on as fit to show; the reading compared is the same.
    reading.subjectCN = tokenkit::displayText(
        tokenkit::commonName(X509_get_subject_name(cert.get())), tokenkit::kDisplayNameCharacters);
    reading.issuerCN = tokenkit::displayText(tokenkit::commonName(X509_get_issuer_name(cert.get())),
                                             tokenkit::kDisplayNameCharacters);
    return reading;
}

std::optional<CertificateReading> readWithKit(const std::vector<unsigned char>& der) {
    const auto cert = tokenkit::Certificate::fromDer(der);
    if (!cert)
        return std::nullopt;
    return CertificateReading{cert->intendedKeyUsage(), cert->subjectCN(), cert->issuerCN()};
}

} // namespace certcheck
