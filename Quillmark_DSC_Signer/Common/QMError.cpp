/*
 * Builds shared QMError objects. The description is kept alongside a UTF-8 copy for what().
 * fromError() maps URL loading codes to error kinds, and the other factories fill in localised
 * texts from the main bundle.
 */
#include "QMError.h"

#include "Bundle.h"
#include "HTTPError.h"
#include "URLErrorCode.h"

namespace {
QString localized(const char* key) {
    return Bundle::main().localizedString(QString::fromLatin1(key));
}
} // namespace

QMError::QMError() = default;

QMError::QMError(QString localizedDescription, QMErrorType errorType, qint64 errorCode)
    : m_errorType(errorType)
    , m_errorCode(errorCode) {
    // Goes through the setter so m_what is filled too. The pointer what() returns stays valid
    // until the description changes again.
    setLocalizedDescription(std::move(localizedDescription));
}

void QMError::setLocalizedDescription(QString text) {
    m_localizedDescription = std::move(text);
    m_what = m_localizedDescription.toUtf8();
}

QMErrorPtr QMError::fromError(qint64 code, const QString& localizedDescription) {
    auto error = std::make_shared<QMError>(localizedDescription, QMErrorType::generalError, code);
    switch (code) {
    case URLErrorCode::notConnectedToInternet:
        error->setErrorType(QMErrorType::noNetworkError);
        break;
    case URLErrorCode::cancelled:
        error->setErrorType(QMErrorType::cancelled);
        break;
    case URLErrorCode::timedOut:
        error->setErrorType(QMErrorType::timeOut);
        // On a time-out the caller's description is replaced by the localised one, while errorCode
        // still holds -1001.
        error->setLocalizedDescription(localized("sign.mobile.error.timeout"));
        break;
    default:
        break;
    }
    return error;
}

QMErrorPtr QMError::fromError(const HTTPError& error) {
    return fromError(error.code, error.localizedDescription);
}

QMErrorPtr QMError::generalError() {
    return std::make_shared<QMError>(localized("sign.mobile.error.somethingWentWrong"),
                                     QMErrorType::generalError, 0);
}

QMErrorPtr QMError::dataParsingError() {
    return dataParsingError(std::nullopt);
}

QMErrorPtr QMError::dataParsingError(const std::optional<QString>& message) {
    // value_or evaluates its argument first, so the bundle lookup runs even when a message is
    // given. A given empty message still wins over the default.
    return std::make_shared<QMError>(message.value_or(localized("sign.mobile.error.dataError")),
                                     QMErrorType::dataParsingError, 0);
}

const QMErrorPtr& QMError::noNetworkError() {
    // Built on the first call. Its setters change this one object for every holder.
    static const QMErrorPtr shared = std::make_shared<QMError>(
        localized("sign.mobile.alert.noInternetConnection"), QMErrorType::noNetworkError, 0);
    return shared;
}
