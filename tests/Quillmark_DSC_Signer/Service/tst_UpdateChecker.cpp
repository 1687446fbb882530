/*
 * Tests UpdateChecker in three ways: its static version comparison, UpdateInfo's JSON decoding,
 * and whole checks against a local HTTPS test server. For the server tests, Configuration
 * overrides set the update URL and an extra trusted CA file. runCheck starts a check on the shared
 * checker, waits for its callback and captures standard output, so each test can assert both what
 * was delivered and which single line was printed. In the tables, an UpdateInfo is handed over
 * only for a newer version. Same or older versions are silent, and failures print a line. The
 * bundle path and overrides are process-wide, so each test sets the ones it depends on.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "HttpsTestServer.h"
#include "StdoutCapture.h"
#include "UpdateChecker.h"
#include "UpdateInfo.h"

#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QThread>

using qmtest::HttpsTestServer;
using qmtest::ScriptedResponse;

// Lets ScriptedResponse be stored in a QVariant, as a Qt Test data column requires.
Q_DECLARE_METATYPE(ScriptedResponse)

class TestUpdateChecker : public QObject {
    Q_OBJECT
private slots:
    void compareVersions_data();
    void compareVersions();
    void decodeDocument_data();
    void decodeDocument();
    void checkAgainstTheServer_data();
    void checkAgainstTheServer();
    void untrustedServerIsATransportFailure();
    void replyPausingBeyondTheServiceTimeOutIsRead();
    void addressThatIsNotAURLRequestsNothing();
    void redirectsStayOnHttps_data();
    void redirectsStayOnHttps();

private:
    // calls counts every callback. onGuiThread records whether the latest callback ran on the
    // application's main thread. info holds the latest value delivered.
    struct Outcome {
        int calls = 0;
        bool onGuiThread = false;
        std::optional<UpdateInfo> info;
    };
    // Runs one check and waits for its completion (and a little longer, to catch a second
    // call).
    static Outcome runCheck(QByteArray* printed, int timeoutMs = 10000);
};

// The outcome lives in a shared_ptr copied into the callback, so a call arriving after runCheck
// returns still writes to live memory. When no call comes within timeoutMs, the result has calls 0
// and no grace wait is added.
TestUpdateChecker::Outcome TestUpdateChecker::runCheck(QByteArray* printed, int timeoutMs) {
    auto outcome = std::make_shared<Outcome>();
    StdoutCapture capture;
    UpdateChecker::shared().checkForUpdate([outcome](std::optional<UpdateInfo> info) {
        outcome->calls += 1;
        outcome->onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        outcome->info = std::move(info);
    });
    // The caller judges the calls; once one has come, a second one would arrive by now.
    if (QTest::qWaitFor([&] { return outcome->calls > 0; }, timeoutMs)) {
        QTest::qWait(50);
    }
    *printed = capture.text();
    return *outcome;
}

// Each string is split on '.', and every piece is read as a signed 64-bit integer. Pieces that are
// empty, or that don't parse whole, are dropped rather than failing the string: a suffix, a
// leading letter, a space, a trailing line break, a lone sign, or overflow. The lists are compared
// in order, and a longer list that shares the shorter one's prefix is newer. For example,
// "2.0-beta" gives [2] against [1,9], so 1; "V2.0" gives [0] against [1,5], so -1; "1.0.1\n" gives
// [1,0] against [1,0,0], so -1.
void TestUpdateChecker::compareVersions_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("expected");

    QTest::newRow("numbers, not text") << "1.10"
                                       << "1.9" << 1;
    QTest::newRow("longer list is newer") << "1.0.0"
                                          << "1.0" << 1;
    QTest::newRow("shorter list is older") << "1.0"
                                           << "1.0.0" << -1;
    QTest::newRow("equal") << "3.2"
                           << "3.2" << 0;
    QTest::newRow("older") << "2.4.1"
                           << "2.5" << -1;
    QTest::newRow("suffix piece dropped") << "2.0-beta"
                                          << "1.9" << 1;
    QTest::newRow("leading letter drops the piece") << "V2.0"
                                                    << "1.5" << -1;
    QTest::newRow("empty pieces skipped") << "1..2."
                                          << "1.2" << 0;
    QTest::newRow("leading full stop") << ".3"
                                       << "3" << 0;
    QTest::newRow("against the empty string") << "0.1"
                                              << "" << 1;
    QTest::newRow("empty against a version") << ""
                                             << "0" << -1;
    QTest::newRow("two empty lists") << ""
                                     << "" << 0;
    QTest::newRow("nothing convertible") << "abc.def"
                                         << "" << 0;
    QTest::newRow("explicit plus sign") << "+2.0"
                                        << "2.0" << 0;
    QTest::newRow("negative number") << "-1"
                                     << "0" << -1;
    QTest::newRow("leading zeros") << "1.02"
                                   << "1.2" << 0;
    QTest::newRow("largest 64-bit value") << "9223372036854775807"
                                          << "9223372036854775806" << 1;
    QTest::newRow("beyond 64 bits is dropped") << "9223372036854775808.1"
                                               << "1" << 0;
    QTest::newRow("smallest 64-bit value") << "-9223372036854775808"
                                           << "0" << -1;
    QTest::newRow("space inside a piece drops it") << "1. 2"
                                                   << "1" << 0;
    QTest::newRow("sign alone is dropped") << "+.5"
                                           << "5" << 0;
    QTest::newRow("trailing line break drops the piece") << "1.0.1\n"
                                                         << "1.0.0" << -1;
    QTest::newRow("trailing CR LF drops the piece") << "2\r\n"
                                                    << "1" << -1;
}

// Every row is also checked with its arguments swapped.
void TestUpdateChecker::compareVersions() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, expected);
    QCOMPARE(UpdateChecker::compareVersions(first, second), expected);
    // The comparison is antisymmetric.
    QCOMPARE(UpdateChecker::compareVersions(second, first), -expected);
}

// Decoding needs a JSON object with string members latest_version, download_url and release_notes
// under exactly those keys, and extra members are ignored. On failure the message names the
// offending member. It says "object" instead when the top level is another JSON value, and "JSON"
// when the text is not JSON at all. Readable rows all carry version "2.1".
void TestUpdateChecker::decodeDocument_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("errorMentions");

    QTest::newRow("complete")
        << QByteArray(R"({"latest_version":"2.1","download_url":"https://x.example/d",)"
                      R"("release_notes":"Notes"})")
        << true << QString();
    QTest::newRow("extra member ignored")
        << QByteArray(R"({"latest_version":"2.1","download_url":"u","release_notes":"",)"
                      R"("size":12})")
        << true << QString();
    QTest::newRow("version is a number")
        << QByteArray(R"({"latest_version":2.1,"download_url":"u","release_notes":"n"})") << false
        << QStringLiteral("latest_version");
    QTest::newRow("notes are null")
        << QByteArray(R"({"latest_version":"2","download_url":"u","release_notes":null})") << false
        << QStringLiteral("release_notes");
    QTest::newRow("missing member") << QByteArray(R"({"latest_version":"2","release_notes":"n"})")
                                    << false << QStringLiteral("download_url");
    QTest::newRow("key in another naming style")
        << QByteArray(R"({"latestVersion":"2","download_url":"u","release_notes":"n"})") << false
        << QStringLiteral("latest_version");
    QTest::newRow("array at the top") << QByteArray("[]") << false << QStringLiteral("object");
    QTest::newRow("html error page")
        << QByteArray("<html><body>502</body></html>") << false << QStringLiteral("JSON");
}

// A successful decode must leave the error text empty.
void TestUpdateChecker::decodeDocument() {
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);
    QFETCH(QString, errorMentions);

    QString error;
    const std::optional<UpdateInfo> info = UpdateInfo::decode(json, &error);
    QCOMPARE(info.has_value(), readable);
    if (readable) {
        QVERIFY(error.isEmpty());
        QCOMPARE(info->latest_version, QStringLiteral("2.1"));
    } else {
        QVERIFY2(error.contains(errorMentions), qPrintable(error));
    }
}

// A 500 reply whose body decodes is still delivered, so the HTTP status alone does not stop an
// update. In "1.0.1\\n" the JSON escape decodes to a line break, which drops the last piece: it
// compares as [1,0], older than 1.0.0, so nothing is delivered or printed. Decode failures print
// "Error decoding update info: ". An empty 200 body prints "Network error: Unknown error".
void TestUpdateChecker::checkAgainstTheServer_data() {
    QTest::addColumn<ScriptedResponse>("response");
    QTest::addColumn<QString>("delivered"); // the version handed over, empty for none
    QTest::addColumn<QString>("printed");   // the start of the printed line, empty for none

    // Builds a complete document with the given version and the fixed download_url and
    // release_notes that checkAgainstTheServer checks whenever an update is delivered.
    auto document = [](const char* version) {
        return QByteArray(R"({"latest_version":")") + version +
               R"(","download_url":"https://dl.example/app.zip","release_notes":"Fixes"})";
    };
    // The built bundle is version 1.0.0.
    QTest::newRow("newer") << ScriptedResponse::json(document("1.0.1")) << "1.0.1"
                           << "";
    QTest::newRow("newer by a longer list")
        << ScriptedResponse::json(document("1.0.0.1")) << "1.0.0.1"
        << "";
    QTest::newRow("newer but for a line break")
        << ScriptedResponse::json(document("1.0.1\\n")) << ""
        << "";
    QTest::newRow("same") << ScriptedResponse::json(document("1.0.0")) << ""
                          << "";
    QTest::newRow("same, shorter") << ScriptedResponse::json(document("1.0")) << ""
                                   << "";
    QTest::newRow("older") << ScriptedResponse::json(document("0.9.12")) << ""
                           << "";
    QTest::newRow("newer in an error reply")
        << ScriptedResponse::json(document("2.0"), 500) << "2.0"
        << "";
    QTest::newRow("html error page")
        << ScriptedResponse::bytes("<html>Bad gateway</html>", "text/html", 502) << ""
        << "Error decoding update info: ";
    QTest::newRow("version as a number")
        << ScriptedResponse::json(R"({"latest_version":2,"download_url":"u","release_notes":""})")
        << ""
        << "Error decoding update info: ";
    QTest::newRow("empty body") << ScriptedResponse::empty(200) << ""
                                << "Network error: Unknown error";
    QTest::newRow("connection closed") << ScriptedResponse::close() << ""
                                       << "Network error: ";
    // Headers, then half the document, then the connection goes: never decoded.
    QTest::newRow("cut short after the headers")
        << ScriptedResponse::cutShort(document("2.0")) << ""
        << "Network error: ";
}

// Each row serves its response at /latest-version.json. The server's CA is trusted through
// ExtraTrustedCAFile, and UpdateInfoURL points at the server. The callback must run exactly once
// and on the main thread. When a line is expected, the output must start with it and contain
// exactly one line break.
void TestUpdateChecker::checkAgainstTheServer() {
    QFETCH(ScriptedResponse, response);
    QFETCH(QString, delivered);
    QFETCH(QString, printed);

    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    HttpsTestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/latest-version.json", response);
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"), server.caCertificatePath());
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               server.url(QStringLiteral("/latest-version.json")));

    QByteArray output;
    const Outcome outcome = runCheck(&output);
    QCOMPARE(outcome.calls, 1);
    QVERIFY(outcome.onGuiThread);
    QCOMPARE(outcome.info ? outcome.info->latest_version : QString(), delivered);
    if (outcome.info) {
        QCOMPARE(outcome.info->download_url, QStringLiteral("https://dl.example/app.zip"));
        QCOMPARE(outcome.info->release_notes, QStringLiteral("Fixes"));
    }
    if (printed.isEmpty()) {
        QCOMPARE(output, QByteArray());
    } else {
        QVERIFY2(output.startsWith(printed.toUtf8()) && output.count('\n') == 1,
                 output.constData());
    }

    // A plain GET of the document's path (Qt repeats it once or more when the server closes
    // the connection unanswered).
    QVERIFY(!server.requests().isEmpty());
    if (QByteArray(QTest::currentDataTag()) != "connection closed") {
        QCOMPARE(server.requests().size(), 1);
    }
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    QCOMPARE(server.requests().first().target, QByteArray("/latest-version.json"));
}

// The ExtraTrustedCAFile entry is removed from QSettings, so the test server's certificate is not
// trusted. The check then ends with one empty callback and a "Network error: " line. The server
// records no request, since no HTTP request is read when the handshake fails.
void TestUpdateChecker::untrustedServerIsATransportFailure() {
    HttpsTestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/latest-version.json",
                 ScriptedResponse::json(R"({"latest_version":"9","download_url":"u",)"
                                        R"("release_notes":""})"));
    QSettings().remove(QStringLiteral("Configuration/ExtraTrustedCAFile"));
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               server.url(QStringLiteral("/latest-version.json")));

    QByteArray output;
    const Outcome outcome = runCheck(&output);
    QCOMPARE(outcome.calls, 1);
    QVERIFY(!outcome.info);
    QVERIFY2(output.startsWith("Network error: "), output.constData());
    QVERIFY(server.requests().isEmpty());
}

void TestUpdateChecker::replyPausingBeyondTheServiceTimeOutIsRead() {
    // The check waits for data as long as the shared session does by default, not the service
    // client's 30 s: headers now, the document after 31 s of silence.
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    const QByteArray document(
        R"({"latest_version":"7.0","download_url":"https://dl.example/app.zip",)"
        R"("release_notes":"Fixes"})");
    HttpsTestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/latest-version.json",
                 ScriptedResponse::slow(document, int(document.size()), 31000));
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"), server.caCertificatePath());
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               server.url(QStringLiteral("/latest-version.json")));

    QByteArray output;
    // A 45 s wait leaves room for the server's 31 s pause. This test therefore takes over half a
    // minute.
    const Outcome outcome = runCheck(&output, 45000);
    QCOMPARE(outcome.calls, 1);
    QVERIFY2(outcome.info, output.constData());
    QCOMPARE(outcome.info->latest_version, QStringLiteral("7.0"));
    QCOMPARE(output, QByteArray());
}

// A host containing a space is not a usable URL. The callback never fires within the 300 ms wait
// and nothing is printed.
void TestUpdateChecker::addressThatIsNotAURLRequestsNothing() {
    HttpsTestServer server;
    QVERIFY(server.listen());
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QStringLiteral("https://a b/x"));
    QByteArray output;
    const Outcome outcome = runCheck(&output, 300);
    QCOMPARE(outcome.calls, 0);
    QCOMPARE(output, QByteArray());
    QVERIFY(server.requests().isEmpty());
}

// Each target names where the first server's 302 points: its own origin, a second HTTPS test
// server, or a plain-http port.
void TestUpdateChecker::redirectsStayOnHttps_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("followed");
    QTest::newRow("within the origin") << "same" << true;
    // The document carries no credentials: another https origin (a mirror) may serve it.
    QTest::newRow("to another https origin") << "other" << true;
    QTest::newRow("to plain http") << "http" << false;
}

// plain is a bare QTcpServer that never answers. Its lack of pending connections shows that no
// http connection was ever attempted. When the redirect is followed, the servers see two requests
// in total: the redirect and the document. The second server takes one only in the "other" row.
// When it is refused, nothing is delivered, a "Network error: " line is printed and the second
// server is never contacted.
void TestUpdateChecker::redirectsStayOnHttps() {
    QFETCH(QString, target);
    QFETCH(bool, followed);
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    const ScriptedResponse newer = ScriptedResponse::json(
        R"({"latest_version":"2.0","download_url":"https://dl.example/app.zip",)"
        R"("release_notes":"Fixes"})");
    HttpsTestServer server;
    HttpsTestServer other; // as trusted as the update host itself
    QTcpServer plain;      // whoever answers plain http there: only its connections count
    QVERIFY(server.listen());
    QVERIFY(other.listen());
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    server.route("GET", "/moved.json", newer);
    other.setDefaultResponse(newer);
    // The plain-http address is the default, and it is replaced for the "same" and "other" rows.
    QString location = QStringLiteral("http://127.0.0.1:%1/moved.json").arg(plain.serverPort());
    if (target == "same") {
        location = server.url("/moved.json");
    } else if (target == "other") {
        location = other.url("/moved.json");
    }
    ScriptedResponse redirect = ScriptedResponse::empty(302);
    redirect.headers.append({"Location", location.toUtf8()});
    server.route("GET", "/latest-version.json", redirect);
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"), server.caCertificatePath());
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               server.url(QStringLiteral("/latest-version.json")));

    QByteArray output;
    const Outcome outcome = runCheck(&output);
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(plain.hasPendingConnections(), false);
    if (followed) {
        QVERIFY2(outcome.info, output.constData());
        QCOMPARE(outcome.info->latest_version, QStringLiteral("2.0"));
        QCOMPARE(output, QByteArray());
        QCOMPARE(server.requests().size() + other.requests().size(), 2);
        QCOMPARE(other.requests().size(), target == "other" ? 1 : 0);
        return;
    }
    QVERIFY(!outcome.info);
    QVERIFY2(output.startsWith("Network error: "), output.constData());
    QVERIFY(other.requests().isEmpty());
}

// Runs with a QCoreApplication only. The .moc include is needed because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_UpdateChecker.moc"
