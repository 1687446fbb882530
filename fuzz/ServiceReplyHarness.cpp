#include "FuzzHarness.h"

#include "HTTPSession.h"
#include "HashSigningAttempt.h"
#include "ReceivedDocumentsRequestManager.h"
#include "StrictBase64.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <set>

// A reply body of the service as the client reads it: the JSON reading of the HTTP session,
// the request managers' envelope, then (for a gethash reply) the signing pass over its
// digests and the signatures map that signhash posts.
namespace qmfuzz {

namespace {

std::shared_ptr<ReceivedDocumentsRequestManager>& manager() {
    static std::shared_ptr<ReceivedDocumentsRequestManager> instance;
    return instance;
}

void setUp() {
    startApplication();
    manager() = std::make_shared<ReceivedDocumentsRequestManager>();
}

// A token with an RSA-2048 key: PKCS#1 v1.5 takes at most 245 bytes; the signature stands in
// as a digest of what it signs.
std::optional<QByteArray> tokenSign(const QByteArray& digest, QString& error) {
    if (digest.size() > 245) {
        error = QStringLiteral("CKR_DATA_LEN_RANGE");
        return std::nullopt;
    }
    return QCryptographicHash::hash(digest, QCryptographicHash::Sha256);
}

void checkSigningPass(const QVariant& reply) {
    const auto documents = HashSigningAttempt::documentsOfReply(reply);
    if (!documents) {
        return;
    }
    HashSigningAttempt attempt;
    // Two attempts on one screen: the second signs the first one's documents again.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [id, digest] : *documents) {
            attempt.appendSigningData(id, digest);
        }
        const HashSigningAttempt::PassResult result = attempt.signAll(tokenSign);
        const QMap<QString, QString> signatures = attempt.signatureMap();
        if (result.tokenError) {
            check(signatures.isEmpty(), "a refused pass leaves signatures to post");
            continue;
        }
        int undecodable = 0;
        std::set<QString> signedIds;
        for (const QMUSBSigningData& document : attempt.documents()) {
            const bool decodes = decodeStrictBase64(document.docHash.toLatin1()).has_value();
            check(decodes == document.signedHash.has_value(),
                  "a digest is signed although it does not decode, or left unsigned");
            undecodable += decodes ? 0 : 1;
            if (decodes) {
                signedIds.insert(document.docId);
            }
        }
        check(result.undecodableDigests == undecodable, "undecodable digests miscounted");
        check(undecodable == 0 || attempt.isDocSigningFailed(),
              "an undecodable digest does not fail the screen");
        check(size_t(signatures.size()) == signedIds.size(),
              "the signatures map does not hold one entry per signed document");

        // What signhash posts must read back as the same map.
        const QString posted = ReceivedDocumentsRequestManager::jsonString(signatures);
        const QJsonDocument parsed = QJsonDocument::fromJson(posted.toUtf8());
        check(parsed.isObject(), "the posted documents are not a JSON object");
        const QJsonObject object = parsed.object();
        check(object.size() == signatures.size(), "the posted documents lose an entry");
        for (auto it = signatures.cbegin(); it != signatures.cend(); ++it) {
            check(object.value(it.key()).toString() == it.value(),
                  "a posted signature differs from the one made");
        }
    }
}

void checkEnvelope(const HTTPSession::JSONResult& result, bool rawReply, bool gethash) {
    int successes = 0;
    int failures = 0;
    QVariantMap replied;
    manager()->handleJSONResponse(
        result, rawReply,
        [&](const QVariantMap& reply) {
            ++successes;
            replied = reply;
        },
        [&](const QMErrorPtr& error) {
            ++failures;
            check(error != nullptr, "a failure without an error");
        });
    check(successes + failures == 1, "a reply is not answered exactly once");
    check(successes == 0 || result.value.typeId() == QMetaType::QVariantMap,
          "a reply that is no object succeeds");
    if (successes == 1 && gethash) {
        checkSigningPass(replied);
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    for (const bool emptyIsNull : {false, true}) {
        const HTTPSession::JSONResult result = HTTPSession::parseJSON(body, emptyIsNull);
        check(!(result.error && result.value.isValid()),
              "a reply is read as both a value and an error");
        // Neither is what JSON nested past the limit gives, and only that.
        check(result.error || result.value.isValid() ||
                  body.count('[') + body.count('{') >= HTTPSession::kMaximumJSONDepth,
              "a reply is read as neither a value nor an error");
        checkEnvelope(result, false, !emptyIsNull);
        checkEnvelope(result, true, false);
    }

    int answers = 0;
    manager()->handleDataResponse(
        body, std::nullopt, false, [&](const QVariantMap&) { ++answers; },
        [&](const QMErrorPtr&) { ++answers; });
    check(answers == 1, "a data reply is not answered exactly once");
}

} // namespace

const Harness& serviceReplyHarness() {
    static const Harness harness{"service-reply", setUp, run};
    return harness;
}

} // namespace qmfuzz
