/*
 * The base proxy's forms chain through virtual calls, from request to URL to text. The text form
 * returns its input unchanged, so the base only rebuilds the request from its URL and throws
 * AUProxyError on an empty or invalid result.
 */
#include "URLRequestProxy.h"

namespace Kestrune {

URLRequest URLRequestProxy::apply(const URLRequest& request) const {
    if (request.url.isEmpty()) {
        throw AUProxyError();
    }
    return URLRequest(apply(request.url));
}

QUrl URLRequestProxy::apply(const QUrl& url) const {
    const QString text = apply(url.toString(QUrl::FullyEncoded));
    const QUrl rewritten(text, QUrl::StrictMode);
    if (text.isEmpty() || !rewritten.isValid()) {
        throw AUProxyError();
    }
    return rewritten;
}

QString URLRequestProxy::apply(const QString& text) const {
    return text;
}

} // namespace Kestrune
