/*
 * Carries one HTTPTransportRequest through QNetworkAccessManager and answers with one
 * HTTPTransportReply. send sets trust and headers, sends, and records a Pending entry with the
 * request's own size limit under the reply pointer. The progress, idle-timer and TLS handlers only
 * set flags in that entry and may abort. finished takes the entry out, names any transfer error
 * and reads the body whenever a status arrived and the transfer was not cut short. The completion
 * runs directly inside finished, not queued.
 */
#include "QtHTTPTransport.h"

#include "NetworkTrust.h"
#include "URLErrorCode.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Errors that QNetworkReply derives from the HTTP status alone; the status is not judged here.
bool isStatusError(QNetworkReply::NetworkError error) {
    // Qt reports a 400 reply as a protocol error; it is a reply like any other 4xx.
    return (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

} // namespace

QtHTTPTransport::QtHTTPTransport()
    : m_network(new QNetworkAccessManager(this)) {}

QtHTTPTransport::~QtHTTPTransport() = default;

// The URL is used as given; no scheme or host check is made here.
void QtHTTPTransport::send(HTTPTransportRequest request, Completion completion) {
    QNetworkRequest networkRequest(request.url);
    NetworkTrust::apply(networkRequest, request.extraTrustedCAFile);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }

    QNetworkReply* reply =
        m_network->sendCustomRequest(networkRequest, request.method, request.body);
    // Each reply keeps its own maximumReplySize, so concurrent requests can have different limits.
    m_pending.insert(reply, Pending{std::move(completion), request.maximumReplySize});

    // An idle time-out: every byte that moves restarts it, as a request time-out does.
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(request.idleTimeout);
    const auto restart = [idle] { idle->start(); };
    connect(reply, &QNetworkReply::uploadProgress, idle, restart);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, restart](qint64 received, qint64) {
                restart();
                const auto it = m_pending.find(reply);
                // find is used instead of operator[], so no entry is created for a reply that
                // finished already took out. Example: a limit of 1024 aborts at the first report
                // of 1025 received bytes.
                if (it != m_pending.end() && received > it->maximumReplySize) {
                    it->tooLarge = true;
                    reply->abort();
                }
            });
    // abort makes Qt report OperationCanceledError; the timedOut flag lets transferError report a
    // time-out instead.
    connect(idle, &QTimer::timeout, this, [this, reply] {
        const auto it = m_pending.find(reply);
        if (it != m_pending.end()) {
            it->timedOut = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>&) {
        // Never ignored: the handshake fails; remembered only to name the failure.
        const auto it = m_pending.find(reply);
        if (it != m_pending.end()) {
            it->sslErrors = true;
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    // Started before any bytes move, so a server that never answers the connection also times out.
    idle->start();
}

HTTPError QtHTTPTransport::transferError(QNetworkReply* reply, const Pending& pending) {
    const QString text = reply->errorString();
    // The flags come first, because an abort made here would otherwise map to cancelled.
    if (pending.timedOut) {
        return {QStringLiteral("The request timed out."), URLErrorCode::timedOut};
    }
    if (pending.tooLarge) {
        return {QStringLiteral("The reply is larger than %1 bytes.").arg(pending.maximumReplySize),
                URLErrorCode::dataLengthExceedsMaximum};
    }
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return {text, URLErrorCode::cannotConnectToHost};
    case QNetworkReply::RemoteHostClosedError:
        return {text, URLErrorCode::networkConnectionLost};
    case QNetworkReply::HostNotFoundError:
        return {text, URLErrorCode::cannotFindHost};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return {text, URLErrorCode::timedOut};
    case QNetworkReply::OperationCanceledError:
        return {text, URLErrorCode::cancelled};
    case QNetworkReply::SslHandshakeFailedError:
        return {text, pending.sslErrors ? URLErrorCode::serverCertificateUntrusted
                                        : URLErrorCode::secureConnectionFailed};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return {text, URLErrorCode::notConnectedToInternet};
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return {text, URLErrorCode::httpTooManyRedirects};
    case QNetworkReply::ProtocolUnknownError:
        return {text, URLErrorCode::unsupportedURL};
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
        return {text, URLErrorCode::badServerResponse};
    default:
        return {text, URLErrorCode::unknown};
    }
}

void QtHTTPTransport::finished(QNetworkReply* reply) {
    const auto it = m_pending.find(reply);
    if (it == m_pending.end()) {
        return;
    }
    Pending pending = std::move(it.value());
    m_pending.erase(it);
    reply->deleteLater();

    HTTPTransportReply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.statusCode = status.isValid() ? status.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    // Example: a 404 with a status and ContentNotFoundError gives no transferError and its body is
    // read. A connection lost after the status arrived gives both a transferError and whatever
    // body came.
    const bool cutShort = pending.timedOut || pending.tooLarge;
    if (cutShort ||
        (error != QNetworkReply::NoError && !(status.isValid() && isStatusError(error)))) {
        result.transferError = transferError(reply, pending);
    }
    if (status.isValid() && !cutShort) {
        result.body = reply->readAll();
    }
    // Runs inside the reply's finished signal. The entry is already gone from m_pending, so the
    // completion may send again.
    pending.completion(std::move(result));
}
