/*
 * Tests of HashSigningAttempt, which holds document ids with base64 digests, has a caller-supplied
 * signer turn each decoded digest into a signature, and exposes the results as a map of base64
 * signatures keyed by id. Digests come in through appendSigningData or are read from a reply with
 * documentsOfReply; signAll then runs the signer, and allSigned, isDocSigningFailed and
 * signatureMap report the outcome. The tracing signer makes each signature "sig:" plus its digest,
 * so an assertion can tell which digest produced which signature. Appended digests build up across
 * signAll calls on one attempt, and clearSignatures empties only the signatures.
 */
#include "HashSigningAttempt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {
// A stand-in for the token that "signs" by prefixing the digest, so every signature can be
// traced back to the digest it was made from. The real token is exercised end to end.
HashSigningAttempt::DigestSigner tracingSigner(QList<QByteArray>* seen = nullptr) {
    // The optional list records the exact digests, in call order, that reached the signer; the
    // error string is never set, so this signer never refuses.
    return [seen](const QByteArray& digest, QString&) -> std::optional<QByteArray> {
        if (seen) {
            seen->append(digest);
        }
        return QByteArray("sig:") + digest;
    };
}

// Qt's default base64 uses the standard alphabet with '=' padding, the form these tests expect
// digests to decode from; one input byte gives four characters ending in '=='.
QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}
} // namespace

class TestHashSigningAttempt : public QObject {
    Q_OBJECT
private slots:
    void readsDocumentsOfReply_data();
    void readsDocumentsOfReply();
    void signsEveryDigestInOrder();
    void undecodableDigestFailsTheScreenForGood();
    void digestsDecodeOnlyAsPaddedBase64_data();
    void digestsDecodeOnlyAsPaddedBase64();
    void tokenRefusalLeavesNothingToPost();
    void laterAttemptSignsOldAndNewTogether();
};

// Anything but a map whose "documents" value is a map of strings is unusable, while an empty
// documents map is usable with zero entries. A single number or null among the digests rejects the
// whole reply rather than being skipped.
void TestHashSigningAttempt::readsDocumentsOfReply_data() {
    QTest::addColumn<QVariant>("reply");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("count");

    // Parses JSON text into a QVariantMap wrapped in a QVariant; the last row wraps a QJsonObject
    // instead, so both variant types are checked.
    const auto obj = [](const char* json) {
        return QVariant(QJsonDocument::fromJson(json).object().toVariantMap());
    };
    QTest::newRow("no reply") << QVariant() << false << 0;
    QTest::newRow("text reply") << QVariant(QStringLiteral("documents")) << false << 0;
    QTest::newRow("list reply") << QVariant(QVariantList{1, 2}) << false << 0;
    QTest::newRow("no documents") << obj(R"({"status":"success"})") << false << 0;
    QTest::newRow("documents is a list") << obj(R"({"documents":["a"]})") << false << 0;
    QTest::newRow("documents is text") << obj(R"({"documents":"a"})") << false << 0;
    QTest::newRow("one digest is a number")
        << obj(R"({"documents":{"d1":"AAAA","d2":5}})") << false << 0;
    QTest::newRow("one digest is null")
        << obj(R"({"documents":{"d1":"AAAA","d2":null}})") << false << 0;
    QTest::newRow("empty map") << obj(R"({"status":"success","documents":{}})") << true << 0;
    QTest::newRow("two digests") << obj(R"({"documents":{"d1":"AAAA","d2":"BBBB"}})") << true << 2;
    QTest::newRow("as a JSON object")
        << QVariant(QJsonDocument::fromJson(R"({"documents":{"d1":"AAAA"}})").object()) << true
        << 1;
}

// For a usable reply every entry must have a non-empty id and digest; an empty map passes the loop
// with nothing to check.
void TestHashSigningAttempt::readsDocumentsOfReply() {
    QFETCH(QVariant, reply);
    QFETCH(bool, usable);
    QFETCH(int, count);

    const auto documents = HashSigningAttempt::documentsOfReply(reply);
    QCOMPARE(documents.has_value(), usable);
    if (usable) {
        QCOMPARE(documents->size(), count);
        for (const auto& [id, digest] : *documents) {
            QVERIFY(!id.isEmpty());
            QVERIFY(!digest.isEmpty());
        }
    }
}

// signAll must hand the signer the decoded raw digests in append order and store each result,
// re-encoded as base64, under its document id.
void TestHashSigningAttempt::signsEveryDigestInOrder() {
    // arrange: a 32-byte digest whose base64 holds '+' and '/'
    const QByteArray digest1 =
        QByteArray::fromHex("fbff00fe0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c");
    const QByteArray digest2(32, '\x11');
    HashSigningAttempt attempt;
    attempt.appendSigningData("doc-1", b64(digest1));
    attempt.appendSigningData("doc-2", b64(digest2));
    // Nothing has been signed before signAll, so allSigned starts out false.
    QVERIFY(!attempt.allSigned());

    // act
    QList<QByteArray> seen;
    const auto result = attempt.signAll(tracingSigner(&seen));

    // assert
    QCOMPARE(result.undecodableDigests, 0);
    QVERIFY(!result.tokenError);
    // The signer sees the decoded bytes, not the base64 text given to appendSigningData.
    QCOMPARE(seen, (QList<QByteArray>{digest1, digest2}));
    QVERIFY(attempt.allSigned());
    const auto map = attempt.signatureMap();
    QCOMPARE(map.size(), 2);
    // signatureMap holds base64 text; decoding it back must give "sig:" followed by the original
    // digest.
    QCOMPARE(QByteArray::fromBase64(map.value("doc-1").toLatin1()), "sig:" + digest1);
    QCOMPARE(QByteArray::fromBase64(map.value("doc-2").toLatin1()), "sig:" + digest2);
}

// Two of the three digests must fail to decode: "not base64!" has characters outside the alphabet,
// and the CRLF inside the third is rejected as well, so only "good" is signed.
void TestHashSigningAttempt::undecodableDigestFailsTheScreenForGood() {
    HashSigningAttempt attempt;
    attempt.appendSigningData("good", b64("digest"));
    attempt.appendSigningData("bad", "not base64!");
    attempt.appendSigningData("broken", "AAAA\r\nAAAA");

    const auto first = attempt.signAll(tracingSigner());
    // undecodableDigests counts the digests that failed to decode in this pass, and the attempt is
    // then marked as failed.
    QCOMPARE(first.undecodableDigests, 2);
    QVERIFY(attempt.isDocSigningFailed());
    QVERIFY(!attempt.allSigned());
    QCOMPARE(attempt.signatureMap().keys(), QStringList{"good"});

    // A later attempt on the same screen still signs, but the failure is never cleared.
    attempt.appendSigningData("new", b64("fresh"));
    // The two bad entries are still held, so the second pass counts them again as 2 while it signs
    // "new" alongside "good".
    const auto second = attempt.signAll(tracingSigner());
    QCOMPARE(second.undecodableDigests, 2);
    QVERIFY(attempt.isDocSigningFailed());
    QCOMPARE(attempt.signatureMap().keys(), (QStringList{"good", "new"}));
}

// Each row pairs a docHash with the bytes the signer should receive; an empty expected digest
// means decoding must fail. Only whole groups of four standard-alphabet characters with padding at
// the very end are accepted: "AA==" gives one zero byte, while "AA", "AAAAA", "AA===", "AA==AAAA",
// a trailing newline and the '-' and '_' characters all fail.
void TestHashSigningAttempt::digestsDecodeOnlyAsPaddedBase64_data() {
    QTest::addColumn<QString>("docHash");
    QTest::addColumn<QByteArray>("digest"); // the digest handed to the token; empty: none

    QTest::newRow("a 32-byte digest") << b64(QByteArray(32, '\x7f')) << QByteArray(32, '\x7f');
    QTest::newRow("one byte, padded") << "AA==" << QByteArray(1, '\0');
    QTest::newRow("two bytes, padded") << "AAA=" << QByteArray(2, '\0');
    QTest::newRow("one byte, unpadded") << "AA" << QByteArray();
    QTest::newRow("two bytes, unpadded") << "AAA" << QByteArray();
    QTest::newRow("a digest missing its padding")
        << b64(QByteArray(32, '\x7f')).chopped(1) << QByteArray();
    QTest::newRow("one character over a group") << "AAAAA" << QByteArray();
    QTest::newRow("padding beyond the group") << "AA===" << QByteArray();
    QTest::newRow("padding inside") << "AA==AAAA" << QByteArray();
    QTest::newRow("trailing line break") << "AAAA\n" << QByteArray();
    QTest::newRow("URL-safe alphabet") << "-_-_" << QByteArray();
}

// A rejected digest must be counted, must mark the attempt as failed and must never reach the
// signer; an accepted one is passed on exactly once.
void TestHashSigningAttempt::digestsDecodeOnlyAsPaddedBase64() {
    QFETCH(QString, docHash);
    QFETCH(QByteArray, digest);
    HashSigningAttempt attempt;
    attempt.appendSigningData("doc", docHash);

    QList<QByteArray> seen;
    const auto result = attempt.signAll(tracingSigner(&seen));

    if (digest.isEmpty()) {
        QCOMPARE(result.undecodableDigests, 1);
        QVERIFY(attempt.isDocSigningFailed());
        QVERIFY(seen.isEmpty()); // nothing reached the token
    } else {
        QCOMPARE(result.undecodableDigests, 0);
        QVERIFY(!attempt.isDocSigningFailed());
        QCOMPARE(seen, QList<QByteArray>{digest});
    }
}

// The signer refuses the second of three digests. The test expects signing to stop there, the
// error text to come back in tokenError and the signature already made for "a" to be dropped, so
// no partial set is left to post. A refusal is not a decode failure, so isDocSigningFailed stays
// false and a later signAll can still succeed.
void TestHashSigningAttempt::tokenRefusalLeavesNothingToPost() {
    HashSigningAttempt attempt;
    attempt.appendSigningData("a", b64("one"));
    attempt.appendSigningData("b", b64("two"));
    attempt.appendSigningData("c", b64("three"));

    int calls = 0;
    const auto result = attempt.signAll(
        [&calls](const QByteArray& digest, QString& error) -> std::optional<QByteArray> {
            ++calls;
            if (digest == "two") {
                error = "C_Sign: CKR_DEVICE_REMOVED";
                return std::nullopt;
            }
            // For the digests it accepts, this signer returns the digest itself as the signature.
            return digest;
        });

    // Two calls: "one" is signed, "two" is refused, and "three" is never asked for.
    QCOMPARE(calls, 2); // nothing is asked of the token after its refusal
    QCOMPARE(result.tokenError, std::optional<QString>("C_Sign: CKR_DEVICE_REMOVED"));
    QVERIFY(!attempt.isDocSigningFailed());
    QVERIFY(!attempt.allSigned());
    QVERIFY(attempt.signatureMap().isEmpty()); // not even the first signature survives

    // The token is back: the next pass signs everything.
    const auto retry = attempt.signAll(tracingSigner());
    QVERIFY(!retry.tokenError);
    QVERIFY(attempt.allSigned());
    QCOMPARE(attempt.signatureMap().size(), 3);
}

// Appending an id that is already held keeps both entries, so documents() grows to three and all
// three digests are signed in append order. The map keyed by id keeps one signature per id, the
// one from the later digest.
void TestHashSigningAttempt::laterAttemptSignsOldAndNewTogether() {
    HashSigningAttempt attempt;
    attempt.appendSigningData("d1", b64("first"));
    attempt.signAll(tracingSigner());

    // The service answers the second attempt with d1 again (a new digest) and d2.
    attempt.appendSigningData("d1", b64("first-again"));
    attempt.appendSigningData("d2", b64("second"));
    QList<QByteArray> seen;
    attempt.signAll(tracingSigner(&seen));

    QCOMPARE(seen, (QList<QByteArray>{"first", "first-again", "second"}));
    QCOMPARE(attempt.documents().size(), 3);
    const auto map = attempt.signatureMap();
    QCOMPARE(map.size(), 2);
    // "first-again" was signed after "first", so its signature replaces the earlier one under d1.
    QCOMPARE(QByteArray::fromBase64(map.value("d1").toLatin1()), QByteArray("sig:first-again"));

    // clearSignatures empties the map and makes allSigned false again.
    attempt.clearSignatures();
    QVERIFY(!attempt.allSigned());
    QVERIFY(attempt.signatureMap().isEmpty());
}

// QTEST_GUILESS_MAIN runs the slots without a GUI application; the .moc include supplies the
// meta-object code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestHashSigningAttempt)
#include "tst_HashSigningAttempt.moc"
