/*
 * Turns whichever source it holds, a URL, a prepared request or a URL's text, into a request, and
 * into text for the log.
 */
#include "URLRequestConvertible.h"

namespace Kestrune {

URLRequest URLRequestConvertible::request() const {
    if (const auto* url = std::get_if<QUrl>(&m_source)) {
        return URLRequest(*url);
    }
    if (const auto* request = std::get_if<URLRequest>(&m_source)) {
        return *request;
    }
    // Strict parsing turns malformed text into an invalid URL, which the session then ends as a
    // bad URL.
    return URLRequest(QUrl(std::get<QString>(m_source), QUrl::StrictMode));
}

QString URLRequestConvertible::description() const {
    if (const auto* url = std::get_if<QUrl>(&m_source)) {
        return url->toString(QUrl::FullyEncoded);
    }
    if (const auto* request = std::get_if<URLRequest>(&m_source)) {
        return request->description();
    }
    return std::get<QString>(m_source);
}

} // namespace Kestrune
