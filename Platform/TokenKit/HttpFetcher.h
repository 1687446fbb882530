#pragma once

#include "OpenSslSupport.h"

#include <string>

namespace tokenkit {

// Downloads for the signer's revocation and issuer look-ups (OCSP, CRL, caIssuers), through
// libcurl. Only http and https, a few redirects, bounded connect and transfer times and a cap
// on the reply size, so a slow or hostile server delays a signing by seconds, not forever.
// HTTPS peers are checked against the system trust store, or the file / folder named by
// SSL_CERT_FILE / SSL_CERT_DIR when set (OpenSSL's own convention).
class HttpFetcher {
public:
    struct Limits {
        long connectTimeoutSeconds = 10;
        long transferTimeoutSeconds = 20;
        size_t maxReplyBytes = 16 * 1024 * 1024;
    };

    HttpFetcher();
    explicit HttpFetcher(const Limits& limits);

    // GET; throws SigningError naming the URL and the reason when no 2xx reply comes.
    Bytes get(const std::string& url) const;
    // POST with the given content type (an OCSP request).
    Bytes post(const std::string& url, const Bytes& body, const std::string& contentType) const;

private:
    Bytes transfer(const std::string& url, const Bytes* body, const std::string& contentType) const;

    Limits m_limits;
};

} // namespace tokenkit
