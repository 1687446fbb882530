#pragma once

#include <optional>
#include <string>
#include <vector>

// What the listing asks of a token certificate, read two ways: by OpenSSL's own certificate
// parser and by the kit's reader, which leaves the public key undecoded. The two must take and
// refuse the same bytes and read the same values; the certificate test and the token
// certificate fuzzer both hold them side by side.
namespace certcheck {

struct CertificateReading {
    std::optional<int> keyUsage;
    std::string subjectCN;
    std::string issuerCN;
    bool operator==(const CertificateReading&) const = default;
};

// None when d2i_X509 does not take der as one whole certificate.
std::optional<CertificateReading> readWithOpenSsl(const std::vector<unsigned char>& der);
// None when tokenkit::Certificate::fromDer refuses der.
std::optional<CertificateReading> readWithKit(const std::vector<unsigned char>& der);

} // namespace certcheck
