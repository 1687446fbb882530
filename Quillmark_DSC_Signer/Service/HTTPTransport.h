#pragma once

#include "HTTPError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

struct HTTPTransportRequest {
    QUrl url;
    QByteArray method;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The request fails once nothing has moved either way for this long.
    std::chrono::milliseconds idleTimeout{60000};
    // A reply larger than this is cut off and fails.
    qint64 maximumReplySize = 0;
    // A PEM file of authorities trusted besides the system's, or empty.
    QString extraTrustedCAFile;
};

struct HTTPTransportReply {
    int statusCode = 0; // 0 when no HTTP reply arrived
    // Whatever arrived with a status, unless the transfer timed out or grew too large.
    QByteArray body;
    // Set when the exchange itself failed; an HTTP error status alone is not a transfer error.
    std::optional<HTTPError> transferError;
};

// Sends HTTPS requests with the system's trust, the configured extra authority, redirects kept
// to the same origin, certificate errors never ignored and an idle time-out.
class HTTPTransport {
public:
    using Completion = std::function<void(HTTPTransportReply)>;

    virtual ~HTTPTransport() = default;

    // completion runs on the calling thread once the exchange has ended; never once the
    // transport has gone.
    virtual void send(HTTPTransportRequest request, Completion completion) = 0;
};
