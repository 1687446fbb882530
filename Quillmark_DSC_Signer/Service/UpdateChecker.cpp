#include "UpdateChecker.h"

#include "Bundle.h"
#include "Configuration.h"
#include "NetworkingModule.h"
#include "URLErrorCode.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <iostream>

namespace {

// How long the URL loading system's shared session waits for data by default; the check keeps
// that session's default rather than the service client's shorter one. A reply that sends
// nothing for this long is a transport failure.
constexpr std::chrono::milliseconds idleTimeout{60000};

QList<qint64> versionNumbers(const QString& version) {
    // Anchored at both ends of the piece: "$" alone would let a trailing line break through.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    QList<qint64> numbers;
    for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
        if (!number.match(piece).hasMatch()) {
            continue;
        }
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok, 10);
        if (ok) {
            numbers.append(value);
        }
    }
    return numbers;
}

void printLine(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

} // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent) {}

UpdateChecker& UpdateChecker::shared() {
    static UpdateChecker* checker = new UpdateChecker(QCoreApplication::instance());
    return *checker;
}

HTTPTransport* UpdateChecker::transport() {
    if (!m_transport) {
        if (Networking* networking = NetworkingModule::shared().networking()) {
            m_transport = networking->makeHTTPTransport();
        }
    }
    return m_transport.get();
}

int UpdateChecker::compareVersions(const QString& first, const QString& second) {
    const QList<qint64> a = versionNumbers(first);
    const QList<qint64> b = versionNumbers(second);
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

void UpdateChecker::checkForUpdate(Completion completion) {
    const QUrl url(Configuration::string(QStringLiteral("UpdateInfoURL")), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return;
    }

    HTTPTransport* transport = this->transport();
    if (!transport) {
        printLine(QStringLiteral("Network error: ") + NetworkingModule::shared().errorText());
        QMetaObject::invokeMethod(
            qApp, [completion = std::move(completion)] { completion(std::nullopt); },
            Qt::QueuedConnection);
        return;
    }

    HTTPTransportRequest request;
    request.url = url;
    request.method = "GET";
    request.idleTimeout = idleTimeout;
    // Stop reading a reply that is far larger than any real document.
    request.maximumReplySize = maximumDocumentSize;
    // Certificates are checked as always; a configured extra authority is trusted besides.
    request.extraTrustedCAFile = Configuration::string(QStringLiteral("ExtraTrustedCAFile"));

    transport->send(std::move(request), [completion =
                                             std::move(completion)](HTTPTransportReply reply) {
        // An HTTP status means a reply arrived: its body is read whatever the status says.
        const bool tooLarge = reply.transferError &&
                              reply.transferError->code == URLErrorCode::dataLengthExceedsMaximum;
        const QByteArray& body = reply.body;
        if (body.isEmpty()) {
            QString reason = QStringLiteral("Unknown error");
            if (tooLarge) {
                reason = QStringLiteral("the update information is larger than %1 bytes")
                             .arg(maximumDocumentSize);
            } else if (reply.transferError) {
                reason = reply.transferError->localizedDescription;
            }
            printLine(QStringLiteral("Network error: ") + reason);
            completion(std::nullopt);
            return;
        }

        QString decodeError;
        std::optional<UpdateInfo> info = UpdateInfo::decode(body, &decodeError);
        if (!info) {
            printLine(QStringLiteral("Error decoding update info: ") + decodeError);
            QMetaObject::invokeMethod(
                qApp, [completion] { completion(std::nullopt); }, Qt::QueuedConnection);
            return;
        }

        const QVariant version =
            Bundle::main().infoValue(QStringLiteral("CFBundleShortVersionString"));
        const QString appVersion =
            version.typeId() == QMetaType::QString ? version.toString() : QString();
        if (compareVersions(info->latest_version, appVersion) != 1) {
            info.reset();
        }
        QMetaObject::invokeMethod(
            qApp, [completion, info] { completion(info); }, Qt::QueuedConnection);
    });
}
