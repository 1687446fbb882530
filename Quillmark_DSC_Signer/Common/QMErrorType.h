#pragma once

#include <QtGlobal>

#include <optional>

// The kinds of failure, numbered as the rest of the service's clients number them.
enum class QMErrorType : int {
    generalError = 0,
    noDataError = 1,
    timeOut = 2,
    cancelled = 3,
    IAMExpiryError = 4,
    CFRPart11Error = 5,
    noUserLoggedInError = 6,
    dataParsingError = 7,
    noNetworkError = 8,
    noNeedToHandle = 9,
    cameraAccessDenied = 10,
    noCameraAvailable = 11,
    badRequest = 12,
    cancel = 13,
};

// The kind numbered value, or none outside 0 to 13.
inline std::optional<QMErrorType> qmErrorTypeFromRawValue(qint64 value) {
    if (value < 0 || value > static_cast<qint64>(QMErrorType::cancel)) {
        return std::nullopt;
    }
    return static_cast<QMErrorType>(value);
}
