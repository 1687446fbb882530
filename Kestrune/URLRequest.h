#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <optional>

namespace Kestrune {

class URLRequestProxy;

// A request as the URL loading system sees it: the URL with the method, header fields, body,
// cache policy and time-out that go with it.
class URLRequest {
public:
    static constexpr double defaultTimeoutInterval = 60.0;

    URLRequest() = default;
    // A request for url with the default cache policy and a time-out of 60 seconds.
    explicit URLRequest(const QUrl& url);

    QUrl url;
    QByteArray httpMethod = QByteArrayLiteral("GET");
    QList<QPair<QByteArray, QByteArray>> headerFields;
    QByteArray httpBody;
    QNetworkRequest::CacheLoadControl cachePolicy = QNetworkRequest::PreferNetwork;
    double timeoutInterval = defaultTimeoutInterval;

    // The proxy's request form of this request; its failure is passed on.
    URLRequest applyWithThrowing(const URLRequestProxy& proxy) const;
    // The same, for callers that know the proxy accepts this request; a failure still throws.
    URLRequest apply(const URLRequestProxy& proxy) const;
    // Absent when there is no proxy or when the proxy fails, whatever it throws.
    std::optional<URLRequest> apply(const URLRequestProxy* proxy) const;
    // The rewritten request when there is a proxy that accepts it, else this request unchanged.
    URLRequest applyOrOriginal(const URLRequestProxy* proxy) const;

    // The request for Qt Network; its redirect policy keeps a request with header fields or
    // user info on its origin.
    QNetworkRequest networkRequest() const;
    QString description() const;
};

} // namespace Kestrune
