#include "HTTPSession.h"

#include "Configuration.h"
#include "NetworkingModule.h"
#include "URLErrorCode.h"

#include <QCoreApplication>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

QVariant toVariant(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return QVariant::fromValue(nullptr);
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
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
    case nlohmann::json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it) {
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        }
        return map;
    }
    default:
        return {};
    }
}

bool parametersGoIntoQuery(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "DELETE";
}

} // namespace

HTTPSession::HTTPSession(std::chrono::milliseconds requestTimeout, QObject* parent)
    : QObject(parent)
    , m_requestTimeout(requestTimeout) {}

HTTPSession::~HTTPSession() = default;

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
                const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
                url.setQuery(QString::fromLatin1(url.hasQuery() ? query + '&' + encoded : encoded),
                             QUrl::StrictMode);
            }
        } else {
            body = encoded;
            formBody = true;
        }
    }

    if (!m_transport) {
        Networking* networking = NetworkingModule::shared().networking();
        if (!networking) {
            deliver(
                std::move(completion),
                JSONResult{HTTPError{NetworkingModule::shared().errorText(), URLErrorCode::unknown},
                           {},
                           0});
            return;
        }
        m_transport = networking->makeHTTPTransport();
    }

    HTTPTransportRequest request;
    request.url = url;
    request.method = method;
    request.body = body;
    for (const auto& [name, value] : headers.entries()) {
        request.headers.emplace_back(name.toUtf8(), value.toUtf8());
    }
    if (formBody && !headers.contains(QStringLiteral("Content-Type"))) {
        request.headers.emplace_back("Content-Type",
                                     "application/x-www-form-urlencoded; charset=utf-8");
    }
    request.idleTimeout = m_requestTimeout;
    request.maximumReplySize = kMaximumReplySize;
    request.extraTrustedCAFile = Configuration::string(QStringLiteral("ExtraTrustedCAFile"));

    const bool headRequest = method == "HEAD";
    m_transport->send(std::move(request), [this, headRequest, completion = std::move(completion)](
                                              HTTPTransportReply reply) mutable {
        JSONResult result;
        if (reply.transferError) {
            result.error = std::move(reply.transferError);
        } else {
            const bool emptyIsNull =
                headRequest || reply.statusCode == 204 || reply.statusCode == 205;
            result = parseJSON(reply.body, emptyIsNull);
        }
        result.statusCode = reply.statusCode;
        deliver(std::move(completion), std::move(result));
    });
}

void HTTPSession::deliver(JSONCompletion completion, JSONResult result) {
    // Queued on the application object, so the completion runs on the main thread after the
    // reply has been let go, and may drop the last reference to this session's owner.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [completion = std::move(completion), result = std::move(result)] { completion(result); },
        Qt::QueuedConnection);
}
