#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// Sealing a bundle: the list of its files with their digests, signed with CMS.
namespace seal {

struct Failure : std::runtime_error {
    explicit Failure(const std::string& what, std::vector<std::string> details = {})
        : std::runtime_error(what)
        , details(std::move(details)) {}
    std::vector<std::string> details;
};

struct Report {
    std::string bundlePath;
    // The signer's name, then each issuer's up to the trusted root.
    std::vector<std::string> authorities;
    size_t fileCount = 0;
};

// Throws Failure for an unsealed, altered or untrusted bundle.
Report verify(const std::string& bundle, const std::string& trustStorePath);

// Seals bundle with the certificate and key (PEM) and the extra chain certificates (PEM,
// optional). Refuses a sealed bundle unless force.
void sign(const std::string& bundle, const std::string& certificatePath, const std::string& keyPath,
          const std::string& chainPath, bool force);

} // namespace seal
