#pragma once

#include "HTTPHeaders.h"
#include "HTTPSession.h"
#include "QMError.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The base of the client for the e-signature service: one HTTP session, the headers every
// request carries, the URL rules and the reading of the service's reply envelope
// ({"status": "success", ...} or a refusal with "message" and "code").
//
// Own managers through std::shared_ptr: a request in flight keeps its manager alive until its
// reply has been handled. Main thread only.
class URLRequestManager : public std::enable_shared_from_this<URLRequestManager> {
public:
    using Success = std::function<void(const QVariantMap&)>;
    using Failure = std::function<void(const QMErrorPtr&)>;

    static constexpr std::chrono::milliseconds kRequestTimeout{30000};

    // Tests pass a shorter time-out; the program keeps kRequestTimeout.
    explicit URLRequestManager(std::chrono::milliseconds requestTimeout = kRequestTimeout);
    virtual ~URLRequestManager();
    URLRequestManager(const URLRequestManager&) = delete;
    URLRequestManager& operator=(const URLRequestManager&) = delete;

    // This manager's own base URL, the service's default origin; only fullURL reads it.
    const QString& baseURL() const { return m_baseURL; }

    HTTPSession& sessionManager();
    // "buildNum", "Accept-Language", "User-Agent", "requestFrom", read once per manager.
    HTTPHeaders& defaultRequestHeader();
    QMap<QString, QString>& guestRequestHeader();
    void setGuestRequestHeader(QMap<QString, QString> headers);
    // The same object for every unreadable reply of this manager.
    const QMErrorPtr& dataParsingError();

    // The URL of a guest API path: the process-wide base URL followed directly by the path
    // ("api/v1/guest" becomes "api/v1/host" when isHostApi). A path that names the service's
    // main domain is taken as an absolute URL, and only when it is an https URL on one of the
    // service's domains; anything else throws a QMError.
    QString guestURL(const QString& path, bool isHostApi) const;
    // path unchanged when it names one of the service's domains, else baseURL() + path.
    QString fullURL(const QString& path) const;

    // Exactly one of success and failure runs, once.
    void handleJSONResponse(const HTTPSession::JSONResult& reply, bool rawReply,
                            const Success& success, const Failure& failure);
    void handleDataResponse(const std::optional<QByteArray>& bytes,
                            const std::optional<HTTPError>& error, bool rawReply,
                            const Success& success, const Failure& failure);

    bool isNetworkAvailable() const;
    bool isConnectedToInternet() const { return isNetworkAvailable(); }

protected:
    // The envelope of a reply that is a JSON object (steps after the type check).
    void handleEnvelope(const QVariantMap& object, bool rawReply, const Success& success,
                        const Failure& failure);

private:
    static void buildHeaders(HTTPHeaders& headers);

    std::chrono::milliseconds m_requestTimeout;
    QString m_baseURL;
    std::unique_ptr<HTTPSession> m_session;
    std::optional<HTTPHeaders> m_defaultRequestHeader;
    std::optional<QMap<QString, QString>> m_guestRequestHeader;
    QMErrorPtr m_dataParsingError;
};
