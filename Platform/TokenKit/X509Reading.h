#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tokenkit::detail {

// What the kit reads from a certificate, taken from its DER once.
struct ParsedCertificate {
    std::vector<unsigned char> der;
    std::optional<int> keyUsage;
    std::string subjectCN;
    std::string issuerCN;
};

// The kit's X.509 and base64 reading, the only part of Certificate that needs OpenSSL. The kit
// comes in two builds: TokenKit, with the reader built in, and TokenKitBase, which leaves
// x509Reader() to the program, so that a program can load OpenSSL only when it first reads a
// certificate.
struct X509Reader {
    // The whole of der as one certificate, or null.
    std::shared_ptr<const ParsedCertificate> (*read)(std::vector<unsigned char>&& der);
    // der in base64, broken into lines of 76 characters by CRLF.
    std::string (*encodeBase64Lines)(const std::vector<unsigned char>& der);
};

// May throw (std::runtime_error) when the reader cannot be had; callable from any thread.
const X509Reader& x509Reader();

} // namespace tokenkit::detail
