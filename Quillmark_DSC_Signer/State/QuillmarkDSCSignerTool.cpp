#include "QuillmarkDSCSignerTool.h"

#include "ServiceDomains.h"

#include <QUrl>

QuillmarkDSCSignerTool::QuillmarkDSCSignerTool()
    : m_baseURL(ServiceDomains::defaultBaseURL()) {}

QuillmarkDSCSignerTool& QuillmarkDSCSignerTool::shared() {
    // Built on first use so that the configuration (and the bundle behind it) is readable.
    static QuillmarkDSCSignerTool instance;
    return instance;
}

bool QuillmarkDSCSignerTool::setBaseURL(const QString& text) {
    // Guest API paths are appended to the base URL as it stands: behind a query or a fragment
    // they would no longer be the request's path.
    const QUrl url(text, QUrl::StrictMode);
    if (!ServiceDomains::isTrustedServiceURL(text) || url.hasQuery() || url.hasFragment()) {
        return false;
    }
    m_baseURL = text;
    return true;
}

bool QuillmarkDSCSignerTool::isRequestPending() const {
    return m_receivedRequest.has_value() || m_sentRequest.has_value() ||
           m_usbFileRequest.has_value();
}

void QuillmarkDSCSignerTool::clearRequests() {
    m_receivedRequest.reset();
    m_sentRequest.reset();
    m_usbFileRequest.reset();
}
