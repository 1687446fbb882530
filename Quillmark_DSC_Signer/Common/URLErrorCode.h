#pragma once

#include <QtGlobal>

// The URL loading system's error codes that the service client reports and the error object
// understands. Kept as the service's other clients know them.
namespace URLErrorCode {
constexpr qint64 unknown = -1;
constexpr qint64 cancelled = -999;
constexpr qint64 badURL = -1000;
constexpr qint64 timedOut = -1001;
constexpr qint64 unsupportedURL = -1002;
constexpr qint64 cannotFindHost = -1003;
constexpr qint64 cannotConnectToHost = -1004;
constexpr qint64 networkConnectionLost = -1005;
constexpr qint64 httpTooManyRedirects = -1007;
constexpr qint64 notConnectedToInternet = -1009;
constexpr qint64 badServerResponse = -1011;
constexpr qint64 zeroByteResource = -1014;
constexpr qint64 cannotParseResponse = -1017;
constexpr qint64 dataLengthExceedsMaximum = -1103;
constexpr qint64 secureConnectionFailed = -1200;
constexpr qint64 serverCertificateUntrusted = -1202;
} // namespace URLErrorCode
