/*
 * Sends the gethash and signhash guest requests. Each public call first checks both ids with
 * checkIds, which reports a failure through failLater and stops the call when an id is unsafe.
 * Otherwise it builds the path from the QuillmarkAPI template and passes it to sendGuestRequest
 * along with the form parameters. A small lambda adapts the map-typed success callback to
 * ReplySuccess.
 */
#include "ReceivedDocumentsRequestManager.h"

#include "Bundle.h"
#include "QuillmarkAPIString.h"
#include "URLErrorCode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

bool ReceivedDocumentsRequestManager::isSafePathComponent(const QString& id) {
    // Servers and proxies may decode percent escapes before routing, so the decoded form must
    // be as harmless as the raw one.
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    // Both the raw and the decoded forms are checked. For example, "%2F" decodes to "/" and
    // "%2e%2e" decodes to "..", so both are refused.
    for (const QString& form : {id, decoded}) {
        if (form == QLatin1String(".") || form == QLatin1String("..")) {
            return false;
        }
        for (const QChar c : form) {
            // Rejects separators and query or fragment marks, plus C0 control characters (below
            // 0x20) and DEL (0x7f).
            if (c == u'/' || c == u'?' || c == u'#' || c == u'\\' || c.unicode() < 0x20 ||
                c.unicode() == 0x7f) {
                return false;
            }
        }
    }
    return true;
}

// Returns true when both ids pass. Otherwise failure is moved into failLater, so the caller must
// not use it after a false result.
bool ReceivedDocumentsRequestManager::checkIds(const QString& requestId, const QString& actionId,
                                               Failure& failure) {
    if (isSafePathComponent(requestId) && isSafePathComponent(actionId)) {
        return true;
    }
    const QString message =
        Bundle::main().localizedString(QStringLiteral("sign.mobile.error.invalidRequestId"));
    failLater(std::move(failure),
              std::make_shared<QMError>(message, QMErrorType::generalError, URLErrorCode::badURL));
    return false;
}

void ReceivedDocumentsRequestManager::getHash(const QString& requestId, const QString& actionId,
                                              const QString& chainHex, ReplySuccess success,
                                              Failure failure) {
    if (!checkIds(requestId, actionId, failure)) {
        return;
    }
    // The chain is sent as the "chain" parameter; the lambda passes the reply map on, where it
    // arrives as a QVariant.
    sendGuestRequest(
        QuillmarkAPI::format(QuillmarkAPIString::getDocumentHash, requestId, actionId), "GET",
        HTTPSession::Parameters{{QStringLiteral("chain"), chainHex}}, false,
        [success = std::move(success)](const QVariantMap& reply) { success(reply); },
        std::move(failure));
}

void ReceivedDocumentsRequestManager::signHash(const QString& requestId, const QString& actionId,
                                               const QMap<QString, QString>& signatures,
                                               const QString& chainHex, ReplySuccess success,
                                               Failure failure) {
    // The JSON is built before the ids are checked, but it is used only after they pass.
    const QString documents = jsonString(signatures);
    if (!checkIds(requestId, actionId, failure)) {
        return;
    }
    // Two form parameters are sent: the signatures as one JSON string under "documents", and the
    // chain hex.
    sendGuestRequest(
        QuillmarkAPI::format(QuillmarkAPIString::uploadDocumentHash, requestId, actionId), "POST",
        HTTPSession::Parameters{{QStringLiteral("documents"), documents},
                                {QStringLiteral("chain"), chainHex}},
        false, [success = std::move(success)](const QVariantMap& reply) { success(reply); },
        std::move(failure));
}

// Keys are copied in the map's sorted order. For example, {"d1": "a/b"} becomes {"d1":"a/b"}.
QString ReceivedDocumentsRequestManager::jsonString(const QMap<QString, QString>& dictionary) {
    QJsonObject object;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        object.insert(it.key(), it.value());
    }
    // Qt's writer never escapes "/" as "\/", so the text already reads "/" where the service
    // expects it; rewriting "\/" afterwards would corrupt a value that holds a backslash.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
