/*
 * Turns one call into one queued JSON result. sendJSON checks the URL and places parameters in the
 * query or a form body. It applies the trust settings and headers, sends the request and records a
 * Pending entry under the reply pointer. While the reply runs, an idle timer and the progress and
 * TLS handlers only set flags in that entry and may abort the reply. finished takes the entry out
 * of m_pending and either names a transfer error or parses the body through parseJSON and
 * toVariant. deliver then posts the completion to the main event loop.
 */
#include "HTTPSession.h"

#include "NetworkTrust.h"
#include "URLErrorCode.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

// Recursive, one call per nesting level, which is why parseJSON bounds the depth first. Each JSON
// type maps to the QVariant type readers test for, and null becomes a nullptr variant rather than
// an invalid one.
QVariant toVariant(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return QVariant::fromValue(nullptr);
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
    // Unsigned numbers that fit stay qint64 like signed ones; only values above
    // 9223372036854775807, e.g. 2^63, become quint64.
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        return u <= std::uint64_t(std::numeric_limits<qint64>::max()) ? QVariant(qint64(u))
                                                                      : QVariant(quint64(u));
    }
    case nlohmann::json::value_t::number_float:
        return value.get<double>();
    case nlohmann::json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case nlohmann::json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const auto& item : value) {
            list.append(toVariant(item));
        }
        return list;
    }
    // QVariantMap keeps keys sorted, so the object's original member order is not kept.
    case nlohmann::json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it) {
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        }
        return map;
    }
    // Reached for the types not listed above, such as binary or discarded values; the result is an
    // invalid QVariant.
    default:
        return {};
    }
}

// Every other method, e.g. POST, PUT or PATCH, sends the parameters as a form body instead.
bool parametersGoIntoQuery(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "DELETE";
}

} // namespace

// Example: a 404 carries ContentNotFoundError plus a status, so it is not a transfer failure. A
// refused connection has no status, so it is one. A status error with no status attribute also
// counts as a failure.
bool HTTPSession::failedInTransfer(const QNetworkReply& reply) {
    const QNetworkReply::NetworkError error = reply.error();
    // Errors that QNetworkReply derives from the HTTP status alone; the status is not judged
    // here. Qt reports a 400 reply as a protocol error; it is a reply like any other 4xx.
    const bool statusError =
        (error >= QNetworkReply::ContentAccessDenied &&
         error <= QNetworkReply::UnknownContentError) ||
        error == QNetworkReply::ProtocolInvalidOperationError ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    // A valid status attribute is the sign that an HTTP reply arrived at all.
    const bool replied = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    return error != QNetworkReply::NoError && !(replied && statusError);
}

HTTPSession::HTTPSession(std::chrono::milliseconds requestTimeout, QObject* parent)
    : QObject(parent)
    , m_requestTimeout(requestTimeout)
    , m_network(new QNetworkAccessManager(this)) {}

HTTPSession::~HTTPSession() = default;

// QMap iterates in ascending key order, so {"b":"x y","a":"1/2"} gives "a=1/2&b=x%20y". "&" and
// "=" inside keys or values become %26 and %3D. An empty map gives an empty array.
QByteArray HTTPSession::urlFormEncoded(const Parameters& parameters) {
    // Letters, digits and "-._~" are never escaped by toPercentEncoding; "/" and "?" are the
    // two other characters the query allows once ":#[]@!$&'()*+,;=" are taken out.
    static const QByteArray kUnescaped("/?");
    QByteArrayList pairs;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        pairs.append(QUrl::toPercentEncoding(it.key(), kUnescaped) + '=' +
                     QUrl::toPercentEncoding(it.value(), kUnescaped));
    }
    return pairs.join('&');
}

// The result's statusCode is always 0 here; finished puts the real status back.
HTTPSession::JSONResult HTTPSession::parseJSON(const QByteArray& body, bool emptyIsNull) {
    JSONResult result;
    if (body.isEmpty()) {
        if (emptyIsNull) {
            result.value = QVariant::fromValue(nullptr);
        } else {
            result.error =
                HTTPError{QStringLiteral("The reply has no body."), URLErrorCode::zeroByteResource};
        }
        return result;
    }
    // The conversion below recurses once per level, so a reply of nothing but brackets would
    // run it off the stack; the parse stops at the first value past the limit.
    struct TooDeep {};
    // The callback throws on an array or object that opens at depth kMaximumJSONDepth or deeper.
    // allow_exceptions=false only turns syntax errors into a discarded value, so TooDeep still
    // leaves parse and is caught below.
    const auto boundDepth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (depth >= kMaximumJSONDepth && (event == nlohmann::json::parse_event_t::array_start ||
                                           event == nlohmann::json::parse_event_t::object_start)) {
            throw TooDeep{};
        }
        return true;
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body.cbegin(), body.cend(), boundDepth,
                                     /*allow_exceptions=*/false);
    } catch (const TooDeep&) {
        return result; // JSON, but no value anything here can use: value stays invalid
    }
    // Set by a syntax error when exceptions are off, including trailing text after a complete
    // value.
    if (json.is_discarded()) {
        result.error = HTTPError{QStringLiteral("The reply is not valid JSON."),
                                 URLErrorCode::cannotParseResponse};
        return result;
    }
    result.value = toVariant(json);
    return result;
}

void HTTPSession::sendJSON(const QString& urlText, const QByteArray& method,
                           const std::optional<Parameters>& parameters, const HTTPHeaders& headers,
                           JSONCompletion completion) {
    // StrictMode rejects malformed percent escapes and similar input. The scheme and host checks
    // also turn away relative text like "path/x", which parses but names no server. The error
    // still goes through deliver, so the completion never runs inside this call.
    QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        deliver(
            std::move(completion),
            JSONResult{HTTPError{QStringLiteral("unsupported URL"), URLErrorCode::badURL}, {}, 0});
        return;
    }

    QByteArray body;
    bool formBody = false;
    if (parameters) {
        const QByteArray encoded = urlFormEncoded(*parameters);
        if (parametersGoIntoQuery(method)) {
            if (!encoded.isEmpty()) {
                // Both parts are already percent-encoded ASCII, so joining them as Latin-1 text
                // keeps every escape as it is.
                const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
                url.setQuery(QString::fromLatin1(url.hasQuery() ? query + '&' + encoded : encoded),
                             QUrl::StrictMode);
            }
        } else {
            // An empty map still marks a form body, so the request gets the form Content-Type with
            // an empty body.
            body = encoded;
            formBody = true;
        }
    }

    QNetworkRequest request(url);
    NetworkTrust::apply(request);
    // Headers come after NetworkTrust::apply, which sets only the TLS configuration and redirect
    // policy, so the two do not overlap.
    for (const auto& [name, value] : headers.entries()) {
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    // contains compares case-insensitively, so a caller's "content-type" also suppresses the
    // default.
    if (formBody && !headers.contains(QStringLiteral("Content-Type"))) {
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    }

    QNetworkReply* reply = m_network->sendCustomRequest(request, method, body);
    // From here until finished, m_pending holds this reply's completion and the flags the handlers
    // below set.
    m_pending.insert(reply, Pending{std::move(completion), method == "HEAD"});

    // An idle time-out: every byte that moves restarts it, as a request time-out does.
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    idle->setInterval(m_requestTimeout);
    const auto restart = [idle] { idle->start(); };
    connect(reply, &QNetworkReply::uploadProgress, idle, restart);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply, restart](qint64 received, qint64) {
                restart();
                // The contains check keeps operator[] from inserting a new default Pending for a
                // reply that finished already took out. Example: the limit is 16777216 bytes, so
                // the first progress report of 16777217 received bytes aborts.
                if (received > kMaximumReplySize && m_pending.contains(reply)) {
                    m_pending[reply].tooLarge = true;
                    reply->abort();
                }
            });
    // abort makes Qt report OperationCanceledError; the flag lets transferError report a time-out
    // instead of a cancellation.
    connect(idle, &QTimer::timeout, this, [this, reply] {
        if (m_pending.contains(reply)) {
            m_pending[reply].timedOut = true;
            reply->abort();
        }
    });
    // Because ignoreSslErrors is never called, the handshake fails after this handler and finished
    // reports it.
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>&) {
        // Never ignored: the handshake fails; remembered only to name the failure.
        if (m_pending.contains(reply)) {
            m_pending[reply].sslErrors = true;
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
    // Started before any progress arrives, so a server that never answers the connection also
    // times out.
    idle->start();
}

// The flags are tested before reply->error(), because an abort by this session shows up there as
// OperationCanceledError.
HTTPError HTTPSession::transferError(QNetworkReply* reply, const Pending& pending) {
    const QString text = reply->errorString();
    if (pending.timedOut) {
        return {QStringLiteral("The request timed out."), URLErrorCode::timedOut};
    }
    if (pending.tooLarge) {
        return {QStringLiteral("The reply is larger than %1 bytes.").arg(kMaximumReplySize),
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
        // Certificate errors seen during the handshake mean an untrusted certificate; any other
        // handshake failure is a failed secure connection.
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

// Replies not in m_pending are ignored. The entry is moved out and erased first, so any later
// signal handler for this reply finds nothing to change. deleteLater keeps the reply readable for
// the rest of this call.
void HTTPSession::finished(QNetworkReply* reply) {
    const auto it = m_pending.find(reply);
    if (it == m_pending.end()) {
        return;
    }
    Pending pending = std::move(it.value());
    m_pending.erase(it);
    reply->deleteLater();

    JSONResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.statusCode = status.isValid() ? status.toInt() : 0;
    // A failed or cut-short transfer never has its body read.
    if (pending.timedOut || pending.tooLarge || failedInTransfer(*reply)) {
        result.error = transferError(reply, pending);
    } else {
        // Example: a 204 or a HEAD reply with no body gives the null value, while a 200 with no
        // body gives the zeroByteResource error.
        const bool emptyIsNull =
            pending.headRequest || result.statusCode == 204 || result.statusCode == 205;
        // parseJSON returns statusCode 0, so the status is saved and put back.
        const int statusCode = result.statusCode;
        result = parseJSON(reply->readAll(), emptyIsNull);
        result.statusCode = statusCode;
    }
    deliver(std::move(pending.completion), std::move(result));
}

// The lambda holds only the completion and the result, so it still runs correctly if this session
// is destroyed before the event loop reaches it.
void HTTPSession::deliver(JSONCompletion completion, JSONResult result) {
    // Queued on the application object, so the completion runs on the main thread after the
    // reply has been let go, and may drop the last reference to this session's owner.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), result = std::move(result)] { completion(result); },
        Qt::QueuedConnection);
}
