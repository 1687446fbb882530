#pragma once

#include "GuestURLRequestManager.h"

#include <QMap>
#include <QVariant>

// The two guest API requests of a web signing: the documents' digests (gethash) and the
// signatures made of them (signhash).
class ReceivedDocumentsRequestManager : public GuestURLRequestManager {
public:
    using ReplySuccess = std::function<void(const QVariant&)>;

    using GuestURLRequestManager::GuestURLRequestManager;

    // GET <base>/api/v1/guest/requests/<requestId>/actions/<actionId>/gethash?chain=<hex>.
    // success receives the reply object (a QVariantMap).
    void getHash(const QString& requestId, const QString& actionId, const QString& chainHex,
                 ReplySuccess success, Failure failure);

    // POST <base>/api/v1/guest/requests/<requestId>/actions/<actionId>/signhash with the form
    // body chain=<hex>&documents=<JSON of document id -> base64 signature>.
    void signHash(const QString& requestId, const QString& actionId,
                  const QMap<QString, QString>& signatures, const QString& chainHex,
                  ReplySuccess success, Failure failure);

    // Compact JSON text of the map, "/" written as itself; empty when it cannot be written.
    static QString jsonString(const QMap<QString, QString>& dictionary);

    // The ids come from a deep link and go into the API path as they stand: one that would
    // change the path ("/", "?", "#", "\", a "." or ".." segment, control characters, also
    // when percent-encoded) is refused.
    static bool isSafePathComponent(const QString& id);

private:
    bool checkIds(const QString& requestId, const QString& actionId, Failure& failure);
};
