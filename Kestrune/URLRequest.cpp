#include "URLRequest.h"

#include "URLRequestProxy.h"

namespace Kestrune {

URLRequest::URLRequest(const QUrl& url)
    : url(url) {}

URLRequest URLRequest::applyWithThrowing(const URLRequestProxy& proxy) const {
    return proxy.apply(*this);
}

URLRequest URLRequest::apply(const URLRequestProxy& proxy) const {
    return proxy.apply(*this);
}

std::optional<URLRequest> URLRequest::apply(const URLRequestProxy* proxy) const {
    if (!proxy) {
        return std::nullopt;
    }
    // A proxy is someone else's code: whatever it throws means "no rewritten request".
    try {
        return proxy->apply(*this);
    } catch (...) {
        return std::nullopt;
    }
}

URLRequest URLRequest::applyOrOriginal(const URLRequestProxy* proxy) const {
    return apply(proxy).value_or(*this);
}

QNetworkRequest URLRequest::networkRequest() const {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headerFields) {
        request.setRawHeader(name, value);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, cachePolicy);
    // Redirects never lead to plain HTTP. A request that carries anything a caller may have
    // meant for its own server (header fields, user info) stays on that origin; a plain one may
    // follow to another HTTPS host, as public download sites serve their files from elsewhere.
    const bool carriesSecrets = !headerFields.isEmpty() || !url.userInfo().isEmpty();
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         carriesSecrets ? QNetworkRequest::SameOriginRedirectPolicy
                                        : QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(int(timeoutInterval * 1000));
    return request;
}

QString URLRequest::description() const {
    return url.isEmpty() ? QStringLiteral("(no URL)") : url.toString(QUrl::FullyEncoded);
}

} // namespace Kestrune
