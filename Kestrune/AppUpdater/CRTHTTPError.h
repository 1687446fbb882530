#pragma once

#include "DownloadStream.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <exception>
#include <optional>

namespace Kestrune {

// An answer whose HTTP status is not acceptable, with the body that came with it. The download
// stream hands any status to its consumer, so nothing raises this today; it is the error type a
// status check of the stream's users would raise.
class CRTHTTPError : public std::exception {
public:
    enum class Kind { badStatusCode };

    static CRTHTTPError badStatusCode(int statusCode, QByteArray body, URLResponse response);

    Kind kind() const { return Kind::badStatusCode; }
    int statusCode() const { return m_statusCode; }
    const QByteArray& body() const { return m_body; }
    const URLResponse& response() const { return m_response; }

    QString errorDescription() const;
    // The body as UTF-8 text; absent when it is not UTF-8.
    std::optional<QString> failureReason() const;
    // The body as a JSON object or array; absent when it is not JSON.
    std::optional<QJsonDocument> jsonDictionary() const;
    // The body decoded with T::fromJson; absent when that fails.
    template <typename T> std::optional<T> decodeResponse() const {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(m_body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            return std::nullopt;
        }
        try {
            return T::fromJson(document.isObject() ? QJsonValue(document.object())
                                                   : QJsonValue(document.array()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    QString description() const;

    const char* what() const noexcept override { return m_what.constData(); }

private:
    CRTHTTPError(int statusCode, QByteArray body, URLResponse response);

    int m_statusCode;
    QByteArray m_body;
    URLResponse m_response;
    QByteArray m_what;
};

} // namespace Kestrune
