/*
 * Sends guest API requests through the session manager and reports the result asynchronously.
 * sendGuestRequest checks the network flag, copies the pending request's stateless token into the
 * default headers, builds the URL and passes the JSON reply to handleJSONResponse. Early failures
 * go through failLater, so the callback never runs before the call returns. The other two methods
 * edit the guest header set and the host-API flag.
 */
#include "GuestURLRequestManager.h"

#include "Configuration.h"
#include "QuillmarkDSCSignerTool.h"

#include <QTimer>

void GuestURLRequestManager::failLater(Failure failure, QMErrorPtr error, int delayMs) {
    // The captured shared pointer keeps the manager alive until the timer fires; it is null when
    // no shared_ptr owns the manager.
    QTimer::singleShot(delayMs, [self = weak_from_this().lock(), failure = std::move(failure),
                                 error = std::move(error)] { failure(error); });
}

void GuestURLRequestManager::sendGuestRequest(
    const QString& path, const QByteArray& method,
    const std::optional<HTTPSession::Parameters>& parameters, bool rawReply, Success success,
    Failure failure) {
    if (!isNetworkAvailable()) {
        failLater(std::move(failure), QMError::noNetworkError(), 300);
        return;
    }

    const auto& received = QuillmarkDSCSignerTool::shared().receivedRequest();
    if (received && received->statelessAuth) {
        // Kept for this manager's later requests, also after the request state is cleared.
        defaultRequestHeader().set(QStringLiteral("stateless_auth"), *received->statelessAuth);
    }

    HTTPSession& session = sessionManager();
    QString url;
    // guestURL may throw QMError, which is copied into a shared error and delivered as a deferred
    // failure.
    try {
        url = guestURL(path, m_isHostApi);
    } catch (const QMError& error) {
        failLater(std::move(failure), std::make_shared<QMError>(error));
        return;
    }

    session.sendJSON(url, method, parameters, defaultRequestHeader(),
                     [self = weak_from_this().lock(), this, rawReply, success = std::move(success),
                      failure = std::move(failure)](const HTTPSession::JSONResult& reply) {
                         handleJSONResponse(reply, rawReply, success, failure);
                     });
}

void GuestURLRequestManager::setStatelessAuthHeader(const QString& value) {
    auto& headers = guestRequestHeader();
    headers.remove(QStringLiteral("Authorization"));
    headers.insert(QStringLiteral("stateless_auth"), value);
    m_isHostApi = false;
}

void GuestURLRequestManager::configureGuestHeaders(const std::optional<QString>& statelessAuth,
                                                   bool authorize,
                                                   const std::function<void()>& completion) {
    auto& headers = guestRequestHeader();
    if (statelessAuth) {
        headers.insert(QStringLiteral("stateless_auth"), *statelessAuth);
    } else {
        headers.remove(QStringLiteral("stateless_auth"));
    }
    const auto& token = QuillmarkDSCSignerTool::shared().authToken();
    // The header value is the configured scheme, a space and the token. When there is no token, or
    // authorize is false, Authorization is removed.
    if (authorize && token) {
        headers.insert(QStringLiteral("Authorization"),
                       Configuration::string(QStringLiteral("ServiceAuthorizationScheme")) + u' ' +
                           *token);
        return;
    }
    headers.remove(QStringLiteral("Authorization"));
    if (completion) {
        completion();
    }
}
