/*
 * Builds the texts of an HTTP status error. The constructor stores errorDescription() once as
 * UTF-8, so what() returns a buffer that lives as long as the error. failureReason() and
 * jsonDictionary() reread the raw body on each call. description() renders a nested property-list
 * style dump with sorted keys, using quoted() for every key and string value.
 */
#include "CRTHTTPError.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>

namespace Kestrune {

namespace {

// An empty URL prints as nil rather than an empty string.
QString urlText(const URLResponse& response) {
    return response.url.isEmpty() ? QStringLiteral("nil")
                                  : response.url.toString(QUrl::FullyEncoded);
}

// Property-list style quoting: bare words stay bare, anything else is quoted.
QString quoted(const QString& text) {
    // Example: Body stays bare, while Status Code, which holds a space, comes out as "Status Code"
    // in quotes.
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_$]+$"));
    if (bare.match(text).hasMatch()) {
        return text;
    }
    QString escaped = text;
    // Backslashes are doubled first so the backslashes added before quotes are not doubled again.
    // Example: a"b becomes "a\"b".
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    escaped.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + escaped + u'"';
}

} // namespace

CRTHTTPError::CRTHTTPError(int statusCode, QByteArray body, URLResponse response)
    : m_statusCode(statusCode)
    , m_body(std::move(body))
    , m_response(std::move(response)) {
    m_what = errorDescription().toUtf8();
}

CRTHTTPError CRTHTTPError::badStatusCode(int statusCode, QByteArray body, URLResponse response) {
    return CRTHTTPError(statusCode, std::move(body), std::move(response));
}

QString CRTHTTPError::errorDescription() const {
    if (m_statusCode == 401) {
        return QStringLiteral("Unauthorized (") + urlText(m_response);
    }
    return QStringLiteral("Invalid HTTP response (%1) for %2.")
        .arg(m_statusCode)
        .arg(urlText(m_response));
}

std::optional<QString> CRTHTTPError::failureReason() const {
    // A stateless decoder treats the body as complete. Any invalid sequence sets hasError and
    // yields nothing, while an empty body yields an empty string.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(m_body);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QJsonDocument> CRTHTTPError::jsonDictionary() const {
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(m_body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    return document;
}

QString CRTHTTPError::description() const {
    // Keys in the order a dictionary's description lists them: sorted.
    QMap<QString, QString> entries;
    // A body that is not UTF-8 is shown only by its size, such as 12 bytes, which then gets quoted
    // because of the space.
    const std::optional<QString> text = failureReason();
    entries.insert(QStringLiteral("Body"),
                   quoted(text ? *text : QStringLiteral("%1 bytes").arg(m_body.size())));
    entries.insert(QStringLiteral("Status Code"), QString::number(m_statusCode));
    // Unlike urlText(), an empty URL leaves the key out instead of printing nil.
    if (!m_response.url.isEmpty()) {
        entries.insert(QStringLiteral("URL"), quoted(m_response.url.toString(QUrl::FullyEncoded)));
    }
    QMap<QString, QString> headers;
    // The QMap sorts headers by name; a repeated header name keeps only its last value. Names and
    // values are read as Latin-1.
    for (const auto& [name, value] : m_response.headerFields) {
        headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    QString headerText = QStringLiteral("{\n");
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        headerText +=
            QStringLiteral("        %1 = %2;\n").arg(quoted(it.key()), quoted(it.value()));
    }
    headerText += QStringLiteral("    }");
    entries.insert(QStringLiteral("Headers"), headerText);

    QString out = QStringLiteral("<NSHTTPResponse> {\n");
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // Values are already rendered, so only the key is quoted here. The map's order gives Body,
        // Headers, Status Code, URL.
        out += QStringLiteral("    %1 = %2;\n").arg(quoted(it.key()), it.value());
    }
    out += u'}';
    return out;
}

} // namespace Kestrune
