#include "UpdateChecker.h"

#include "Bundle.h"
#include "Configuration.h"
#include "HTTPSession.h"
#include "NetworkTrust.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <iostream>

namespace {

// How long the URL loading system's shared session waits for data by default; the check keeps
// that session's default rather than the service client's shorter one. A reply that sends
// nothing for this long is a transport failure.
constexpr int idleTimeoutMs = 60000;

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

QNetworkAccessManager* UpdateChecker::network() {
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setTransferTimeout(idleTimeoutMs);
    }
    return m_network;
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

    QNetworkRequest request(url);
    // Certificates are checked as always; a configured extra authority is trusted besides.
    request.setSslConfiguration(NetworkTrust::sslConfiguration());
    // The document carries no credentials and may live behind a redirect to another host (a
    // download mirror, say), but never leaves https for plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network()->get(request);

    // Stop reading a reply that is far larger than any real document.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumDocumentSize) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });

    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        // A reply that arrived whole is read whatever its HTTP status says; one cut short (a
        // transfer error after the headers) is a network error, however much of it came.
        const bool tooLarge = reply->property("tooLarge").toBool();
        const bool failed = tooLarge || HTTPSession::failedInTransfer(*reply);
        const QByteArray body = failed ? QByteArray() : reply->readAll();
        if (body.isEmpty()) {
            QString reason = QStringLiteral("Unknown error");
            if (tooLarge) {
                reason = QStringLiteral("the update information is larger than %1 bytes")
                             .arg(maximumDocumentSize);
            } else if (failed) {
                reason = reply->errorString();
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
