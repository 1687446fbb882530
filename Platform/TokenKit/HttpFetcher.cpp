/*
 * Performs one libcurl easy transfer per call. get and post both go through transfer, which sets
 * the protocol, redirect, timeout and TLS-check options. It collects the reply in a size-capped
 * Sink and turns an overflow, a libcurl error or a non-2xx status into a SigningError. Global
 * libcurl set-up runs once, through a function-local static, before the first handle is made. Each
 * call makes and frees its own handle.
 */
#include "HttpFetcher.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace tokenkit {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Initialising a function-local static is thread-safe in C++11 and later, so concurrent first
// calls run curl_global_init only once.
void ensureCurlGlobal() {
    static CurlGlobal global;
}

struct CurlEasyDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// limit is the largest total reply allowed; overflow records that a chunk would have passed it.
struct Sink {
    Bytes data;
    size_t limit = 0;
    bool overflow = false;
};

// Example: with a 16 MiB limit and 10 bytes short of it already stored, a 16-byte chunk sets
// overflow and stores nothing.
size_t writeToSink(char* ptr, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    const size_t bytes = size * count;
    if (sink->data.size() + bytes > sink->limit) {
        sink->overflow = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->data.insert(sink->data.end(), ptr, ptr + bytes);
    return bytes;
}

} // namespace

HttpFetcher::HttpFetcher() = default;

HttpFetcher::HttpFetcher(const Limits& limits)
    : m_limits(limits) {}

Bytes HttpFetcher::get(const std::string& url) const {
    return transfer(url, nullptr, {});
}

Bytes HttpFetcher::post(const std::string& url, const Bytes& body,
                        const std::string& contentType) const {
    return transfer(url, &body, contentType);
}

Bytes HttpFetcher::transfer(const std::string& url, const Bytes* body,
                            const std::string& contentType) const {
    ensureCurlGlobal();
    std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
    if (!curl)
        throw SigningError("The download of " + url + " could not be started");

    Sink sink;
    sink.limit = m_limits.maxReplyBytes;
    // libcurl writes a failure text here during perform, so the buffer must live until perform
    // returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The header list has to outlive curl_easy_perform, because libcurl reads it during the
    // transfer.
    std::unique_ptr<curl_slist, CurlListDeleter> headers;

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, m_limits.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, m_limits.transferTimeoutSeconds);
    // Keeps libcurl from using signals for its timeouts, which matters when other threads are
    // running.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToSink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty variable is treated like an unset one, and libcurl's default trust store stays in
    // use.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
        curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    if (body) {
        headers.reset(curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str()));
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the body, so body must stay alive until perform returns. The
        // explicit size lets binary bodies containing zero bytes be sent in full.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body->size()));
    }

    const CURLcode result = curl_easy_perform(c);
    // Checked before result, because an overflow also ends the transfer with CURLE_WRITE_ERROR;
    // this gives the clearer message.
    if (sink.overflow)
        throw SigningError("The reply from " + url + " is larger than allowed");
    if (result != CURLE_OK) {
        const std::string reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
        throw SigningError("The download of " + url + " failed: " + reason);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The code is that of the last reply after redirects; a 301 that is followed and then ends in
    // 200 passes, and a 404 throws.
    if (status < 200 || status > 299)
        throw SigningError("The server answered " + url + " with HTTP status " +
                           std::to_string(status));
    return std::move(sink.data);
}

} // namespace tokenkit
