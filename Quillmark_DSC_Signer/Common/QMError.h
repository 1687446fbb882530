#pragma once

#include "QMErrorType.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

struct HTTPError;

class QMError;
// Errors are shared, not copied: the no-network error and a manager's parse error are handed
// out again and again as the same object.
using QMErrorPtr = std::shared_ptr<QMError>;

// The application's one error object: what every failure that reaches the user travels as.
// Screens show localizedDescription; kind and code travel along.
class QMError : public std::exception {
public:
    QMError();
    QMError(QString localizedDescription, QMErrorType errorType, qint64 errorCode);

    const QString& localizedDescription() const { return m_localizedDescription; }
    void setLocalizedDescription(QString text);
    QMErrorType errorType() const { return m_errorType; }
    void setErrorType(QMErrorType type) { m_errorType = type; }
    qint64 errorCode() const { return m_errorCode; }
    void setErrorCode(qint64 code) { m_errorCode = code; }

    const char* what() const noexcept override { return m_what.constData(); }

    // From any error, by its code and description: -1009 gives noNetworkError, -999
    // cancelled, -1001 timeOut with the localised time-out text; others generalError.
    static QMErrorPtr fromError(qint64 code, const QString& localizedDescription);
    static QMErrorPtr fromError(const HTTPError& error);

    static QMErrorPtr generalError();
    static QMErrorPtr dataParsingError();
    static QMErrorPtr dataParsingError(const std::optional<QString>& message);
    // One object for the whole process.
    static const QMErrorPtr& noNetworkError();

private:
    QString m_localizedDescription;
    QMErrorType m_errorType = QMErrorType::generalError;
    qint64 m_errorCode = 0;
    QByteArray m_what;
};
