#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

// One document of a web signing attempt.
struct QMUSBSigningData {
    QString docId;                     // the service's document id
    QString docHash;                   // the digest in base64, as the service sent it
    std::optional<QString> signedHash; // the signature in base64; absent until signed
};

// The documents of the web signing attempts of one certificate list screen and the signatures
// the token made of them. It lives apart from the screen so that the reading of the gethash
// reply, the signing pass and the map that signhash posts can be tested and measured without
// widgets. Documents are only ever appended: a second attempt on the same screen signs and
// posts the earlier documents again together with the new ones.
class HashSigningAttempt {
public:
    // Signs one digest; on failure returns nothing and puts the token's reason in error.
    // Runs on the caller's thread (the GUI thread for the screen).
    using DigestSigner =
        std::function<std::optional<QByteArray>(const QByteArray& digest, QString& error)>;

    // How often the screen looks again for missing signatures, and how many times before it
    // gives up: a document that could not be signed stays unsigned, so looking for ever would
    // leave the user with a hidden overlay and no word.
    static constexpr int kRecheckIntervalMs = 1000;
    static constexpr int kRecheckLimit = 3;

    struct PassResult {
        int undecodableDigests = 0;        // digests that were not base64
        std::optional<QString> tokenError; // set when the token refused; the pass stopped there
    };

    // The "documents" member of a gethash reply as (document id, base64 digest) pairs, in the
    // map's own order; nothing when the reply is not an object holding a map of texts.
    static std::optional<QList<std::pair<QString, QString>>>
    documentsOfReply(const QVariant& reply);

    void appendSigningData(const QString& docId, const QString& docHash);

    // Signs every document, earlier ones included, replacing their signatures. A digest that
    // does not decode marks the whole screen as failed for good and is skipped. A refusal of
    // the token stops the pass and drops the signatures of this pass, so that nothing partial
    // can be posted.
    PassResult signAll(const DigestSigner& signer);

    // Clears every signature, for a pass that cannot sign at all (no matching certificate).
    void clearSignatures();

    bool isDocSigningFailed() const { return m_isDocSigningFailed; }
    bool allSigned() const;

    // document id -> base64 signature over every document in order; a later document with the
    // same id replaces an earlier one.
    QMap<QString, QString> signatureMap() const;

    const QList<QMUSBSigningData>& documents() const { return m_documents; }

private:
    QList<QMUSBSigningData> m_documents;
    bool m_isDocSigningFailed = false;
};
