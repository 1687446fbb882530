/*
 * Tests the release record: decoding a Release and its assets from JSON, ordering releases, and
 * the UpdateState and AppUpdaterError values built around them. Table-driven cases turn text into
 * a QJsonValue and pass it to Release::fromJson or contentTypeFromJson. Each case checks either
 * the decoded result or that DecodingError is thrown. Ordering depends on the version text alone,
 * compared character by character. UpdateState is built through its factory functions, and every
 * state but none must carry its release and asset.
 */
#include "Release.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Kestrune;

namespace {

// Gives the object when the text holds one, otherwise the array. So "[1]" reaches fromJson as an
// array, and text that fails to parse gives an empty array.
QJsonValue json(const char* text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// One complete asset record; releaseDecoding_data splices it into a release and then edits its URL
// or content type row by row.
const char* const kAsset = R"({"name": "Quillmark DSC Signer.zip", )"
                           R"("browser_download_url": )"
                           R"("https://example.com/a/Quillmark%20DSC%20Signer.zip", )"
                           R"("content_type": "application/zip"})";

// Sets only version and name and leaves the other fields at their defaults, which is enough for
// comparisons.
Release release(const QString& version, const QString& name = QStringLiteral("n")) {
    Release r;
    r.version = version;
    r.name = name;
    return r;
}

} // namespace

class TestRelease : public QObject {
    Q_OBJECT
private slots:
    void comparesByVersionTextOnly_data();
    void comparesByVersionTextOnly();
    void contentTypeDecoding_data();
    void contentTypeDecoding();
    void releaseDecoding_data();
    void releaseDecoding();
    void decodesAllFields();
    void stateCarriesReleaseAndAsset();
    void errorsCompareByCase();
};

void TestRelease::comparesByVersionTextOnly_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // sign of a compared with b

    // As text, "1.10" and "1.9" first differ at the third character, where '1' precedes '9'. So
    // 1.10 counts as less, though as a version number it is later.
    QTest::newRow("1.10 before 1.9 as text") << "1.10"
                                             << "1.9" << -1;
    QTest::newRow("10.0 before 9.0 as text") << "10.0"
                                             << "9.0" << -1;
    // When one text is a prefix of the other, the shorter one is the lesser.
    QTest::newRow("prefix is the lesser") << "1.0"
                                          << "1.0.1" << -1;
    QTest::newRow("same text") << "2.0"
                               << "2.0" << 0;
    QTest::newRow("later text is greater") << "2.1"
                                           << "2.0" << 1;
    // 'B' (0x42) precedes 'a' (0x61) in code order, which shows no case folding takes place.
    QTest::newRow("capitals before small letters") << "1.0B"
                                                   << "1.0a" << -1;
}

void TestRelease::comparesByVersionTextOnly() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // Different names and assets play no part.
    Release left = release(a, QStringLiteral("left"));
    Release right = release(b, QStringLiteral("right"));
    // right also gets a name and an asset that left lacks; a comparison that looked at either
    // would break the same-text row.
    right.assets.append(ReleaseAsset{QStringLiteral("x"), QUrl("https://x"), ContentType::tar});

    // All six operators are checked against one expected sign, so they must agree with each other.
    QCOMPARE(left == right, order == 0);
    QCOMPARE(left < right, order < 0);
    QCOMPARE(left > right, order > 0);
    QCOMPARE(left <= right, order <= 0);
    QCOMPARE(left >= right, order >= 0);
    // Swapping the operands must give the mirror of left < right.
    QCOMPARE(right<left, order> 0);
}

void TestRelease::contentTypeDecoding_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<int>("expected"); // -1: fails to decode

    QTest::newRow("zip") << R"("application/zip")" << int(ContentType::zip);
    // Only the gzip, bzip2 and xz types map to tar, and only application/zip to zip.
    QTest::newRow("bzip2") << R"("application/x-bzip2")" << int(ContentType::tar);
    QTest::newRow("xz") << R"("application/x-xz")" << int(ContentType::tar);
    QTest::newRow("gzip") << R"("application/x-gzip")" << int(ContentType::tar);
    // Any other string decodes as unknown instead of failing, including x-tar, differently cased
    // text and the empty string.
    QTest::newRow("x-tar is unknown") << R"("application/x-tar")" << int(ContentType::unknown);
    QTest::newRow("octet-stream is unknown")
        << R"("application/octet-stream")" << int(ContentType::unknown);
    QTest::newRow("no case folding") << R"("Application/ZIP")" << int(ContentType::unknown);
    QTest::newRow("empty text is unknown") << R"("")" << int(ContentType::unknown);
    // A JSON value that is not a string, such as a number or null, is what makes decoding throw
    // DecodingError.
    QTest::newRow("number fails") << "7" << -1;
    QTest::newRow("null fails") << "null" << -1;
}

void TestRelease::contentTypeDecoding() {
    QFETCH(QString, document);
    QFETCH(int, expected);
    // Wrapping in [ ] lets a bare string, number or null parse as a document, after which the
    // first element is taken.
    const QJsonValue value =
        QJsonDocument::fromJson(QStringLiteral("[%1]").arg(document).toUtf8()).array().at(0);
    if (expected < 0) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, contentTypeFromJson(value));
    } else {
        QCOMPARE(int(contentTypeFromJson(value)), expected);
    }
}

void TestRelease::releaseDecoding_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<int>("assetCount");

    // A valid release with an unknown "extra" key; each row below changes this text with one
    // replace, which breaks or varies a single field.
    const QString full = QString::fromUtf8(R"({"version": "2.0", "prerelease": false, )"
                                           R"("assets": [%1], "body": "notes", "name": "Two", )"
                                           R"("html_url": "https://example.com/r", "extra": 1})")
                             .arg(QLatin1String(kAsset));
    QTest::newRow("complete, unknown keys ignored") << full << true << 1;
    // Removing the asset text leaves "assets": [], which still decodes, with no assets.
    QTest::newRow("empty assets") << QString(full).replace(QLatin1String(kAsset), QString()) << true
                                  << 0;
    // prerelease is required: the release fails to decode without that key.
    QTest::newRow("no prerelease")
        << QString(full).replace(QStringLiteral("\"prerelease\": false,"), QString()) << false << 0;
    // body must be a string; a null there fails the whole release.
    QTest::newRow("null body") << QString(full).replace(QStringLiteral("\"notes\""),
                                                        QStringLiteral("null"))
                               << false << 0;
    QTest::newRow("version as number")
        << QString(full).replace(QStringLiteral("\"2.0\""), QStringLiteral("2.0")) << false << 0;
    // The only "false" in full is the prerelease value, so this replace touches nothing else.
    QTest::newRow("prerelease as text")
        << QString(full).replace(QStringLiteral("false"), QStringLiteral("\"false\"")) << false
        << 0;
    // A bad download address in one asset fails the whole release; the asset is not just dropped.
    QTest::newRow("asset with a download address that is no URL")
        << QString(full).replace(
               QStringLiteral("https://example.com/a/Quillmark%20DSC%20Signer.zip"),
               QStringLiteral("not a url"))
        << false << 0;
    // An unexpected content type is not an error: the asset decodes as unknown and is kept.
    QTest::newRow("asset with an odd content type still decodes")
        << QString(full).replace(QStringLiteral("application/zip"),
                                 QStringLiteral("application/x-tar"))
        << true << 1;
    // content_type is required; replacing it with another key makes decoding fail.
    QTest::newRow("asset without content type")
        << QString(full).replace(QStringLiteral(R"("content_type": "application/zip")"),
                                 QStringLiteral(R"("size": 1)"))
        << false << 0;
    QTest::newRow("not an object") << "[1]" << false << 0;
}

void TestRelease::releaseDecoding() {
    QFETCH(QString, document);
    QFETCH(bool, decodes);
    QFETCH(int, assetCount);
    const QJsonValue value = json(document.toUtf8().constData());
    // For failing rows only the exception is checked, so assetCount goes unused.
    if (!decodes) {
        QVERIFY_THROWS_EXCEPTION(DecodingError, Release::fromJson(value));
        return;
    }
    const Release decoded = Release::fromJson(value);
    QCOMPARE(decoded.assets.size(), assetCount);
}

void TestRelease::decodesAllFields() {
    // Checks the field mapping: html_url lands in htmlUrl as text, browser_download_url becomes a
    // QUrl, and application/x-xz becomes ContentType::tar.
    const Release decoded = Release::fromJson(
        json(R"({"version": "1.4.2", "prerelease": true, )"
             R"("assets": [{"name": "a.tar.xz", "browser_download_url": )"
             R"("https://example.com/a.tar.xz", "content_type": "application/x-xz"}], )"
             R"("body": "Fixes", "name": "Spring", )"
             R"("html_url": "https://example.com/releases/1.4.2"})"));
    QCOMPARE(decoded.version, QStringLiteral("1.4.2"));
    QCOMPARE(decoded.prerelease, true);
    QCOMPARE(decoded.body, QStringLiteral("Fixes"));
    QCOMPARE(decoded.name, QStringLiteral("Spring"));
    QCOMPARE(decoded.htmlUrl, QStringLiteral("https://example.com/releases/1.4.2"));
    QCOMPARE(decoded.assets.size(), 1);
    QCOMPARE(decoded.assets[0].name, QStringLiteral("a.tar.xz"));
    QCOMPARE(decoded.assets[0].downloadUrl, QUrl("https://example.com/a.tar.xz"));
    QCOMPARE(decoded.assets[0].contentTyle, ContentType::tar);
}

void TestRelease::stateCarriesReleaseAndAsset() {
    // A default UpdateState has kind none and carries neither a release nor an asset.
    const UpdateState none;
    QCOMPARE(none.kind(), UpdateState::Kind::none);
    QVERIFY(!none.release());
    QVERIFY(!none.asset());

    const Release r = release(QStringLiteral("3.0"));
    const ReleaseAsset a{QStringLiteral("a"), QUrl("https://example.com/a.zip"), ContentType::zip};
    // The three factory states all take the release and asset first; downloading adds a fraction
    // and downloaded adds a Bundle.
    const UpdateState states[] = {UpdateState::newVersionDetected(r, a),
                                  UpdateState::downloading(r, a, 0.25),
                                  UpdateState::downloaded(r, a, Bundle(QStringLiteral("/x.app")))};
    for (const UpdateState& state : states) {
        QVERIFY(state.release());
        QCOMPARE(state.release()->version, QStringLiteral("3.0"));
        QVERIFY(state.asset());
        QCOMPARE(state.asset()->downloadUrl, a.downloadUrl);
    }
    // 0.25 is exact in binary floating point, so a plain comparison holds after storage.
    QCOMPARE(states[1].fraction(), 0.25);
    QCOMPARE(states[2].bundle()->bundlePath(), QStringLiteral("/x.app"));
}

void TestRelease::errorsCompareByCase() {
    using Kind = AppUpdaterError::Kind;
    // Errors are equal when their kinds are equal and unequal when the kinds differ.
    QVERIFY(AppUpdaterError(Kind::unzipFailed) == AppUpdaterError(Kind::unzipFailed));
    QVERIFY(!(AppUpdaterError(Kind::unzipFailed) == AppUpdaterError(Kind::downloadFailed)));
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_Release.moc"
