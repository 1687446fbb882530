#pragma once

#include "HTTPError.h"
#include "HTTPHeaders.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The service client's HTTP session over Qt Network: one QNetworkAccessManager, a request
// time-out (the longest wait for data), URL-form encoded parameters and JSON replies.
// Lives on the thread that made it (the GUI thread); every completion is delivered later on
// the main thread's event loop, never from inside send().
class HTTPSession : public QObject {
    Q_OBJECT
public:
    using Parameters = QMap<QString, QString>;

    // The reply body read as JSON (top-level fragments allowed): a value, or an error. The
    // null value is QVariant::fromValue(nullptr). JSON nested deeper than kMaximumJSONDepth
    // gives neither: no error and an invalid value, which no reader takes for an object.
    struct JSONResult {
        std::optional<HTTPError> error;
        QVariant value;
        int statusCode = 0; // 0 when no HTTP reply arrived
    };
    using JSONCompletion = std::function<void(const JSONResult&)>;

    // Replies above this size are refused; the guest API's replies are a few kilobytes.
    static constexpr qint64 kMaximumReplySize = 16 * 1024 * 1024;
    // Arrays and objects nested deeper than this are not read; the guest API's replies nest
    // two levels.
    static constexpr int kMaximumJSONDepth = 512;

    explicit HTTPSession(std::chrono::milliseconds requestTimeout, QObject* parent = nullptr);
    ~HTTPSession() override;

    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }

    // Sends method to urlText. Parameters go into the query for GET, HEAD and DELETE (after
    // "&" when the URL has a query), otherwise into a form body with Content-Type
    // "application/x-www-form-urlencoded; charset=utf-8" unless headers name one. The HTTP
    // status is not judged: any reply whose body is JSON gives its value.
    void sendJSON(const QString& urlText, const QByteArray& method,
                  const std::optional<Parameters>& parameters, const HTTPHeaders& headers,
                  JSONCompletion completion);

    // key=value pairs in ascending key order joined by "&"; keys and values percent-encoded
    // as UTF-8, leaving only letters, digits and "-._~/?" as they are.
    static QByteArray urlFormEncoded(const Parameters& parameters);

    // The body read as JSON with fragments allowed; an empty body is the null value only
    // when emptyIsNull.
    static JSONResult parseJSON(const QByteArray& body, bool emptyIsNull);

    // Whether the finished reply failed in transfer (no reply, or one cut short): an error
    // that Qt does not derive from the HTTP status alone. Such a reply's body is never read.
    static bool failedInTransfer(const QNetworkReply& reply);

private:
    struct Pending {
        JSONCompletion completion;
        bool headRequest = false;
        bool timedOut = false;
        bool tooLarge = false;
        bool sslErrors = false;
    };

    void finished(QNetworkReply* reply);
    void deliver(JSONCompletion completion, JSONResult result);
    static HTTPError transferError(QNetworkReply* reply, const Pending& pending);

    std::chrono::milliseconds m_requestTimeout;
    QNetworkAccessManager* m_network;
    QHash<QNetworkReply*, Pending> m_pending;
};
