#pragma once

#include <QString>

#include <exception>

namespace Kestrune {

// A failure reported the way the platform's own services report it: a domain, a code and a
// sentence. Network failures carry the URL loading codes and file failures the file manager's,
// so a caller can tell a cancelled transfer from a timed-out one without parsing texts.
class PlatformError : public std::exception {
public:
    static inline const QString urlDomain = QStringLiteral("NSURLErrorDomain");
    static inline const QString cocoaDomain = QStringLiteral("NSCocoaErrorDomain");

    // URL loading codes.
    enum UrlCode {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        cannotDecodeContentData = -1016,
        notConnectedToInternet = -1009,
        secureConnectionFailed = -1200,
        serverCertificateUntrusted = -1202,
        dataLengthExceedsMaximum = -1103,
    };

    // File manager codes.
    enum CocoaCode {
        fileNoSuchFile = 4,
        fileReadUnknown = 256,
        fileReadInvalidFileName = 258,
        fileReadTooLarge = 263,
        fileWriteUnknown = 512,
        fileWriteFileExists = 516,
        fileWriteOutOfSpace = 640,
        userCancelled = 3072,
    };

    PlatformError(QString domain, int code, QString description);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

} // namespace Kestrune
