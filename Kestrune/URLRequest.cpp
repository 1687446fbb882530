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
    try {
        return proxy->apply(*this);
    } catch (const AUProxyError&) {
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
    request.setTransferTimeout(int(timeoutInterval * 1000));
    return request;
}

QString URLRequest::description() const {
    return url.isEmpty() ? QStringLiteral("(no URL)") : url.toString(QUrl::FullyEncoded);
}

} // namespace Kestrune
