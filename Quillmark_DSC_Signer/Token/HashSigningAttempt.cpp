/*
 * Holds the documents of web signing attempts and the signatures made of them. documentsOfReply
 * turns a gethash reply into (id, digest) pairs that the caller appends. signAll then signs every
 * stored document through the supplied DigestSigner, and allSigned and signatureMap report what
 * can be posted. The failure flag that signAll sets is never cleared here.
 */
#include "HashSigningAttempt.h"

#include "StrictBase64.h"

#include <QJsonObject>

#include <algorithm>

std::optional<QList<std::pair<QString, QString>>>
HashSigningAttempt::documentsOfReply(const QVariant& reply) {
    QVariantMap object;
    // The reply may arrive as a variant map or as a JSON object; both are read as one map.
    if (reply.typeId() == QMetaType::QVariantMap) {
        object = reply.toMap();
    } else if (reply.typeId() == QMetaType::QJsonObject) {
        object = reply.toJsonObject().toVariantMap();
    } else {
        return std::nullopt;
    }
    const auto found = object.constFind(QStringLiteral("documents"));
    if (found == object.constEnd() || found->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap documents = found->toMap();
    QList<std::pair<QString, QString>> result;
    result.reserve(documents.size());
    for (auto it = documents.constBegin(); it != documents.constEnd(); ++it) {
        // The whole map is refused when one digest is not text, as the service promises texts.
        if (it->typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        result.append({it.key(), it->toString()});
    }
    return result;
}

void HashSigningAttempt::appendSigningData(const QString& docId, const QString& docHash) {
    m_documents.append(QMUSBSigningData{docId, docHash, std::nullopt});
}

HashSigningAttempt::PassResult HashSigningAttempt::signAll(const DigestSigner& signer) {
    PassResult result;
    for (QMUSBSigningData& document : m_documents) {
        const std::optional<QByteArray> decoded = decodeStrictBase64(document.docHash.toLatin1());
        // The document keeps any signature from an earlier pass here, so allSigned can still be
        // true after a skipped digest.
        if (!decoded) {
            m_isDocSigningFailed = true;
            ++result.undecodableDigests;
            continue;
        }
        QString error;
        const std::optional<QByteArray> signature = signer(*decoded, error);
        if (!signature) {
            // Signatures made earlier in this pass are dropped along with older ones, so allSigned
            // is false afterwards.
            clearSignatures();
            result.tokenError = error;
            return result;
        }
        document.signedHash = QString::fromLatin1(signature->toBase64());
    }
    return result;
}

void HashSigningAttempt::clearSignatures() {
    for (QMUSBSigningData& document : m_documents) {
        document.signedHash.reset();
    }
}

bool HashSigningAttempt::allSigned() const {
    return std::all_of(m_documents.cbegin(), m_documents.cend(),
                       [](const QMUSBSigningData& d) { return d.signedHash.has_value(); });
}

QMap<QString, QString> HashSigningAttempt::signatureMap() const {
    QMap<QString, QString> map;
    for (const QMUSBSigningData& document : m_documents) {
        // Unsigned documents are left out, so the map may hold fewer entries than there are
        // documents.
        if (document.signedHash) {
            map.insert(document.docId, *document.signedHash);
        }
    }
    return map;
}
