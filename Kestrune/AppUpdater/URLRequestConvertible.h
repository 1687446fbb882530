#pragma once

#include "URLRequest.h"

#include <QString>
#include <QUrl>

#include <variant>

namespace Kestrune {

// Anything a download can start from: a URL, a prepared request or the text of a URL. A URL or
// a text gives a request with the default cache policy and a 60-second time-out; a request is
// taken as it is. Text that is no URL gives a request that fails with a bad-URL error.
class URLRequestConvertible {
public:
    URLRequestConvertible(const QUrl& url)
        : m_source(url) {}
    URLRequestConvertible(const URLRequest& request)
        : m_source(request) {}
    URLRequestConvertible(const QString& text)
        : m_source(text) {}

    URLRequest request() const;
    QString description() const;

private:
    std::variant<QUrl, URLRequest, QString> m_source;
};

} // namespace Kestrune
