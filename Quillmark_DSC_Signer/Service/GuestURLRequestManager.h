#pragma once

#include "URLRequestManager.h"

// Sends requests to the service's guest API, which needs no user login: the network check,
// the stateless authentication header of the pending request, the URL and the reply.
class GuestURLRequestManager : public URLRequestManager {
public:
    using URLRequestManager::URLRequestManager;

    bool isHostApi() const { return m_isHostApi; }

    // Exactly one of success and failure runs, once, later on the main thread. Without
    // network the shared no-network error arrives 0.3 s later and nothing is sent.
    void sendGuestRequest(const QString& path, const QByteArray& method,
                          const std::optional<HTTPSession::Parameters>& parameters, bool rawReply,
                          Success success, Failure failure);

    // Edit guestRequestHeader(), which no request sends.
    void setStatelessAuthHeader(const QString& value);
    void configureGuestHeaders(const std::optional<QString>& statelessAuth, bool authorize,
                               const std::function<void()>& completion);

protected:
    // Hands failure the error later on the main thread, keeping this manager alive till then.
    void failLater(Failure failure, QMErrorPtr error, int delayMs = 0);

private:
    bool m_isHostApi = false;
};
