#pragma once

#include "URLRequest.h"

#include <QString>
#include <QUrl>

#include <exception>

namespace Kestrune {

// The request has no URL, or the rewritten address is no URL.
class AUProxyError : public std::exception {
public:
    enum class Kind { invalidURL };
    explicit AUProxyError(Kind kind = Kind::invalidURL)
        : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override { return "AUProxyError.invalidURL"; }
    friend bool operator==(const AUProxyError& a, const AUProxyError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

// A hook that rewrites the updater's outgoing requests, chiefly their address. Derive and
// override one form: each form reaches the next through the virtual call, so overriding the
// text form alone changes what the URL and request forms produce. The base changes nothing.
class URLRequestProxy {
public:
    URLRequestProxy() = default;
    virtual ~URLRequestProxy() = default;

    // A new request for the rewritten URL, with the default cache policy and a 60-second
    // time-out; nothing else of request is carried over. Throws AUProxyError without a URL.
    virtual URLRequest apply(const URLRequest& request) const;
    // Throws AUProxyError when the rewritten text is no URL.
    virtual QUrl apply(const QUrl& url) const;
    virtual QString apply(const QString& text) const;
};

} // namespace Kestrune
