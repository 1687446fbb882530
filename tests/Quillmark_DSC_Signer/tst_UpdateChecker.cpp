/*
 * Tests the version comparison and the decoding of the update document through static functions,
 * with no network. compareVersions runs each row in both orders, so every row also checks
 * antisymmetry. decodeDocument gives raw bytes to UpdateInfo::decode and checks either the decoded
 * version or that the error text names the failing member or the reason.
 */
#include "UpdateChecker.h"
#include "UpdateInfo.h"

#include <QTest>

class TestUpdateChecker : public QObject {
    Q_OBJECT
private slots:
    void compareVersions_data();
    void compareVersions();
    void decodeDocument_data();
    void decodeDocument();
};

void TestUpdateChecker::compareVersions_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("expected");

    // Pieces compare as integers: 10 beats 9, although "1.10" sorts before "1.9" as text.
    QTest::newRow("numbers, not text") << "1.10" << "1.9" << 1;
    // When the shared pieces are equal, the list with more pieces is newer, even if the extra
    // piece is 0.
    QTest::newRow("longer list is newer") << "1.0.0" << "1.0" << 1;
    QTest::newRow("shorter list is older") << "1.0" << "1.0.0" << -1;
    QTest::newRow("equal") << "3.2" << "3.2" << 0;
    QTest::newRow("older") << "2.4.1" << "2.5" << -1;
    // "0-beta" is not a number and is dropped, giving [2] against [1,9]; 2 > 1 gives 1.
    QTest::newRow("suffix piece dropped") << "2.0-beta" << "1.9" << 1;
    // "V2" is dropped, leaving [0] against [1,5], so -1.
    QTest::newRow("leading letter drops the piece") << "V2.0" << "1.5" << -1;
    // Splitting gives 1, empty, 2, empty; skipping the empties leaves [1,2].
    QTest::newRow("empty pieces skipped") << "1..2." << "1.2" << 0;
    QTest::newRow("leading full stop") << ".3" << "3" << 0;
    // An empty string gives an empty list, so any non-empty list is longer and therefore newer.
    QTest::newRow("against the empty string") << "0.1" << "" << 1;
    QTest::newRow("empty against a version") << "" << "0" << -1;
    QTest::newRow("two empty lists") << "" << "" << 0;
    // Every piece is dropped, so the comparison is between two empty lists.
    QTest::newRow("nothing convertible") << "abc.def" << "" << 0;
    QTest::newRow("explicit plus sign") << "+2.0" << "2.0" << 0;
    QTest::newRow("negative number") << "-1" << "0" << -1;
    // "02" converts to 2, the same value as "2".
    QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
    QTest::newRow("largest 64-bit value")
        << "9223372036854775807" << "9223372036854775806" << 1;
    // The first piece overflows a signed 64-bit integer and is dropped, leaving [1] against [1].
    QTest::newRow("beyond 64 bits is dropped") << "9223372036854775808.1" << "1" << 0;
    QTest::newRow("smallest 64-bit value") << "-9223372036854775808" << "0" << -1;
    // " 2" does not convert and is dropped, as is a lone "+" below.
    QTest::newRow("space inside a piece drops it") << "1. 2" << "1" << 0;
    QTest::newRow("sign alone is dropped") << "+.5" << "5" << 0;
}

void TestUpdateChecker::compareVersions()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, expected);
    QCOMPARE(UpdateChecker::compareVersions(first, second), expected);
    // The comparison is antisymmetric.
    QCOMPARE(UpdateChecker::compareVersions(second, first), -expected);
}

void TestUpdateChecker::decodeDocument_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("errorMentions");

    // Every readable row must carry "2.1", because the check below compares against it.
    QTest::newRow("complete")
        << QByteArray(R"({"latest_version":"2.1","download_url":"https://x.example/d",)"
                      R"("release_notes":"Notes"})")
        << true << QString();
    QTest::newRow("extra member ignored")
        << QByteArray(R"({"latest_version":"2.1","download_url":"u","release_notes":"",)"
                      R"("size":12})")
        << true << QString();
    // Each of the three members must be a JSON string; a number or null fails, and the error names
    // that member.
    QTest::newRow("version is a number")
        << QByteArray(R"({"latest_version":2.1,"download_url":"u","release_notes":"n"})") << false
        << QStringLiteral("latest_version");
    QTest::newRow("notes are null")
        << QByteArray(R"({"latest_version":"2","download_url":"u","release_notes":null})")
        << false << QStringLiteral("release_notes");
    QTest::newRow("missing member")
        << QByteArray(R"({"latest_version":"2","release_notes":"n"})") << false
        << QStringLiteral("download_url");
    // Only the exact key counts, so a differently styled key is reported as a missing
    // latest_version.
    QTest::newRow("key in another naming style")
        << QByteArray(R"({"latestVersion":"2","download_url":"u","release_notes":"n"})") << false
        << QStringLiteral("latest_version");
    // The top level must be an object, and text that is not JSON is reported as such.
    QTest::newRow("array at the top") << QByteArray("[]") << false << QStringLiteral("object");
    QTest::newRow("html error page") << QByteArray("<html><body>502</body></html>") << false
                                     << QStringLiteral("JSON");
}

void TestUpdateChecker::decodeDocument()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);
    QFETCH(QString, errorMentions);

    QString error;
    const std::optional<UpdateInfo> info = UpdateInfo::decode(json, &error);
    QCOMPARE(info.has_value(), readable);
    if (readable) {
        // On success the error out-parameter must be left empty.
        QVERIFY(error.isEmpty());
        QCOMPARE(info->latest_version, QStringLiteral("2.1"));
    } else {
        QVERIFY2(error.contains(errorMentions), qPrintable(error));
    }
}

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_UpdateChecker.moc"
