#include "FuzzHarness.h"

#include "CertificateReading.h"

// A certificate object's CKA_VALUE, as a token hands it over: the listing reads it with the
// kit's own ASN.1 description, which skips decoding the public key. Whatever the bytes, the
// kit must take and refuse what OpenSSL's certificate parser does, and read the same key usage
// and names from what it takes.
namespace qmfuzz {

namespace {

void setUp() {}

void run(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> der(data, data + size);
    const auto expected = certcheck::readWithOpenSsl(der);
    const auto actual = certcheck::readWithKit(der);
    check(expected.has_value() == actual.has_value(),
          expected ? "the kit refuses a certificate that OpenSSL reads"
                   : "the kit reads a certificate that OpenSSL refuses");
    check(expected == actual, "the kit reads other key usage or names than OpenSSL");
}

} // namespace

const Harness& tokenCertificateHarness() {
    static const Harness harness{"token-certificate", setUp, run};
    return harness;
}

} // namespace qmfuzz
