/*
 * Exercises URLRequestManager and the HTTPSession helpers with Qt Test. It covers how parsed JSON
 * replies are routed to a success or an error callback, how raw bytes are read, how form bodies
 * are encoded, how JSON fragments are parsed, how guest URLs are built against the configured
 * base, and which default headers the manager carries. handle() drives handleJSONResponse and
 * records which callback fired and how often, so each test can insist on exactly one call. The
 * tests share process-wide state: the main bundle path, Configuration overrides and the shared
 * tool's base URL. initTestCase must select the test bundle first, because the expected localized
 * strings and version numbers come from it.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "HTTPHeaders.h"
#include "HTTPSession.h"
#include "PropertyList.h"
#include "QuillmarkAPIString.h"
#include "QuillmarkDSCSignerTool.h"
#include "URLRequestManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Makes QMErrorType known to Qt's meta-type system so values of it can be carried in a QVariant.
Q_DECLARE_METATYPE(QMErrorType)

namespace {
// Builds a transfer result with no error, the given value as the parsed body and status 200, so
// envelope handling can be reached without any network.
HTTPSession::JSONResult valueReply(const QVariant& value) {
    return HTTPSession::JSONResult{std::nullopt, value, 200};
}

// Captures one handleJSONResponse run; calls counts both callbacks together, so a value of 1
// proves exactly one of them fired once.
struct Outcome {
    std::optional<QVariantMap> success;
    QMErrorPtr failure;
    int calls = 0;
};

// The lambdas capture out by reference, so only callbacks made before handleJSONResponse returns
// are seen; a later call would write to a destroyed local. rawReply defaults to false, so the
// envelope is checked unless a test asks otherwise.
Outcome handle(URLRequestManager& manager, const HTTPSession::JSONResult& reply,
               bool rawReply = false) {
    Outcome out;
    manager.handleJSONResponse(
        reply, rawReply,
        [&out](const QVariantMap& m) {
            out.success = m;
            ++out.calls;
        },
        [&out](const QMErrorPtr& e) {
            out.failure = e;
            ++out.calls;
        });
    return out;
}
} // namespace

// Each _data slot fills a table that Qt Test feeds row by row into the slot of the same name.
class TestURLRequestManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void envelope_data();
    void envelope();
    void nonObjectRepliesGiveTheCachedParseError();
    void transferErrorsKeepTheirCode();
    void rawReplySkipsTheEnvelope();
    void dataResponseReadsObjectsOnly();

    void formEncoding_data();
    void formEncoding();
    void jsonFragments_data();
    void jsonFragments();

    void guestURL_data();
    void guestURL();
    void headersInOrderAndReplacedInPlace();
    void userAgentWithoutShortVersion();
    void apiTemplates();
};

// Qt Test runs this before any other slot, so every localizedString, buildNumber and shortVersion
// lookup below reads the fixed test bundle.
void TestURLRequestManager::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

// Only a status of exactly "success" succeeds: "Success" and the number 1 both fail. A missing or
// empty message falls back to the localized data error. The code is taken only when it is an
// integer, so the text "4001" and the real 2.5 both give 0.
void TestURLRequestManager::envelope_data() {
    const QString dataError = Bundle::main().localizedString("sign.mobile.error.dataError");
    QTest::addColumn<QVariantMap>("reply");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");
    QTest::addColumn<qint64>("code");
    // On success the whole map is passed through, including status and any other members.
    QTest::newRow("success with documents")
        << QVariantMap{{"status", "success"}, {"documents", QVariantMap{}}} << true << ""
        << qint64(0);
    QTest::newRow("refusal with message and code")
        << QVariantMap{{"status", "failed"}, {"message", "Request expired"}, {"code", qint64(4001)}}
        << false << "Request expired" << qint64(4001);
    QTest::newRow("refusal with empty message")
        << QVariantMap{{"status", "failed"}, {"message", ""}, {"code", qint64(7)}} << false
        << dataError << qint64(7);
    QTest::newRow("empty object") << QVariantMap{} << false << dataError << qint64(0);
    QTest::newRow("status is a number")
        << QVariantMap{{"status", qint64(1)}} << false << dataError << qint64(0);
    QTest::newRow("status differs in case")
        << QVariantMap{{"status", "Success"}} << false << dataError << qint64(0);
    // The message "m" is kept, but the code stays 0 because it arrives as text rather than as a
    // number.
    QTest::newRow("code as text of digits")
        << QVariantMap{{"status", "failure"}, {"message", "m"}, {"code", "4001"}} << false << "m"
        << qint64(0);
    QTest::newRow("code as a real")
        << QVariantMap{{"status", "no"}, {"code", 2.5}} << false << dataError << qint64(0);
}

// Every failing row must yield a dataParsingError with the expected text and code. It must also be
// a freshly built error, distinct from the manager's cached dataParsingError().
void TestURLRequestManager::envelope() {
    QFETCH(QVariantMap, reply);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);
    QFETCH(qint64, code);
    URLRequestManager manager;
    const Outcome out = handle(manager, valueReply(reply));
    QCOMPARE(out.calls, 1);
    if (succeeds) {
        QVERIFY(out.success);
        QCOMPARE(*out.success, reply); // every member, the envelope's too
        return;
    }
    QVERIFY(out.failure);
    QCOMPARE(out.failure->errorType(), QMErrorType::dataParsingError);
    QCOMPARE(out.failure->localizedDescription(), message);
    QCOMPARE(out.failure->errorCode(), code);
    // A refusal is a new object, not the cached parse error.
    QVERIFY(out.failure != manager.dataParsingError());
}

// Any top-level value that is not an object (bool, array, string, number, null) fails with code 0
// and the same error object each time. The first failure is remembered, and every later one must
// be the identical pointer. A second manager returns a different pointer, so the cache belongs to
// each instance.
void TestURLRequestManager::nonObjectRepliesGiveTheCachedParseError() {
    URLRequestManager manager;
    const QVariantList values{true, QVariantList{1, 2}, "text", qint64(3),
                              QVariant::fromValue(nullptr)};
    QMErrorPtr first;
    for (const QVariant& value : values) {
        const Outcome out = handle(manager, valueReply(value));
        QVERIFY(out.failure);
        QCOMPARE(out.failure->errorType(), QMErrorType::dataParsingError);
        QCOMPARE(out.failure->errorCode(), 0);
        if (!first) {
            first = out.failure;
        }
        QCOMPARE(out.failure.get(), first.get());
    }
    // Another manager has its own.
    URLRequestManager other;
    QVERIFY(handle(other, valueReply(true)).failure != first);
}

// A transport error is passed on as a generalError that keeps the HTTPError's own text and its
// code, here -1004, instead of becoming a parse error.
void TestURLRequestManager::transferErrorsKeepTheirCode() {
    URLRequestManager manager;
    const Outcome out =
        handle(manager, HTTPSession::JSONResult{HTTPError{"The connection failed.", -1004}, {}, 0});
    QVERIFY(out.failure);
    QCOMPARE(out.failure->errorType(), QMErrorType::generalError);
    QCOMPARE(out.failure->localizedDescription(), QString("The connection failed."));
    QCOMPARE(out.failure->errorCode(), -1004);
}

// With rawReply set, even a map whose status is "failure" reaches the success callback unchanged,
// so no envelope rules apply.
void TestURLRequestManager::rawReplySkipsTheEnvelope() {
    URLRequestManager manager;
    const QVariantMap refused{{"status", "failure"}, {"message", "no"}};
    const Outcome out = handle(manager, valueReply(refused), /*rawReply=*/true);
    QVERIFY(out.success);
    QCOMPARE(*out.success, refused);
}

// handleDataResponse reports a missing body, non-JSON text, an array and a bare true alike. Each
// gets the general "something went wrong" text, and none reuses the cached parse error, unlike
// non-object values given to handleJSONResponse. A valid object with status "success" reaches the
// success callback with all its members, and n reads back as 1.
void TestURLRequestManager::dataResponseReadsObjectsOnly() {
    URLRequestManager manager;
    const QString general = Bundle::main().localizedString("sign.mobile.error.somethingWentWrong");
    for (const std::optional<QByteArray>& bytes :
         {std::optional<QByteArray>(), std::optional<QByteArray>("not json"),
          std::optional<QByteArray>("[1]"), std::optional<QByteArray>("true")}) {
        QMErrorPtr failure;
        manager.handleDataResponse(
            bytes, std::nullopt, false, [](const QVariantMap&) {},
            [&failure](const QMErrorPtr& e) { failure = e; });
        QVERIFY(failure);
        QCOMPARE(failure->localizedDescription(), general);
        QVERIFY(failure != manager.dataParsingError());
    }
    std::optional<QVariantMap> ok;
    manager.handleDataResponse(
        QByteArray(R"({"status":"success","n":1})"), std::nullopt, false,
        [&ok](const QVariantMap& m) { ok = m; }, [](const QMErrorPtr&) {});
    QVERIFY(ok);
    QCOMPARE(ok->value("n").toLongLong(), 1);
}

// Keys are sorted ascending, so documents/chain become "chain=c&documents=d", and pairs are joined
// with '&'. Letters, digits, "-._~" and also '/' and '?' are left as they are. Other delimiters,
// space, quote, braces and '%' become uppercase %XX escapes. Non-ASCII text is escaped byte by
// byte from its UTF-8 form. No parameters give an empty byte array.
void TestURLRequestManager::formEncoding_data() {
    QTest::addColumn<HTTPSession::Parameters>("parameters");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("ascending keys") << HTTPSession::Parameters{{"documents", "d"}, {"chain", "c"}}
                                    << QByteArray("chain=c&documents=d");
    QTest::newRow("kept as they are")
        << HTTPSession::Parameters{{"k", "AZaz09-._~/?"}} << QByteArray("k=AZaz09-._~/?");
    QTest::newRow("query delimiters escaped")
        << HTTPSession::Parameters{{"k", ":#[]@!$&'()*+,;="}}
        << QByteArray("k=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D");
    QTest::newRow("space, quote, braces, percent")
        << HTTPSession::Parameters{{"a b", "{\"x\" %}"}} << QByteArray("a%20b=%7B%22x%22%20%25%7D");
    QTest::newRow("UTF-8") << HTTPSession::Parameters{{"k", QString::fromUtf8("é✓")}}
                           << QByteArray("k=%C3%A9%E2%9C%93");
    QTest::newRow("empty") << HTTPSession::Parameters{} << QByteArray();
}

void TestURLRequestManager::formEncoding() {
    QFETCH(HTTPSession::Parameters, parameters);
    QFETCH(QByteArray, encoded);
    QCOMPARE(HTTPSession::urlFormEncoded(parameters), encoded);
}

// parseJSON accepts any top-level JSON value, not only objects, and surrounding whitespace is
// allowed (" 42 " gives qint64 42). Integers come back as qint64, which is why the array row uses
// qint64(1). An empty body becomes JSON null only when emptyIsNull is set, as for a 204 reply.
// Otherwise an empty body is an error, like non-JSON text, two values, or invalid UTF-8.
void TestURLRequestManager::jsonFragments_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("emptyIsNull");
    QTest::addColumn<bool>("isError");
    QTest::addColumn<QVariant>("value");
    const QVariantList array{qint64(1), "x", QVariant::fromValue(nullptr)};
    QTest::newRow("object") << QByteArray(R"({"a":[1,"x",null]})") << false << false
                            << QVariant(QVariantMap{{"a", array}});
    QTest::newRow("top-level true") << QByteArray("true") << false << false << QVariant(true);
    QTest::newRow("top-level text") << QByteArray(R"("hi")") << false << false << QVariant("hi");
    QTest::newRow("top-level number")
        << QByteArray(" 42 ") << false << false << QVariant(qint64(42));
    QTest::newRow("empty for 204") << QByteArray() << true << false << QVariant::fromValue(nullptr);
    QTest::newRow("empty for 200") << QByteArray() << false << true << QVariant();
    QTest::newRow("not JSON") << QByteArray("<html>") << false << true << QVariant();
    QTest::newRow("two values") << QByteArray("1 2") << false << true << QVariant();
    QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\"") << false << true << QVariant();
}

// The value column is checked only for rows that expect no error.
void TestURLRequestManager::jsonFragments() {
    QFETCH(QByteArray, body);
    QFETCH(bool, emptyIsNull);
    QFETCH(bool, isError);
    QFETCH(QVariant, value);
    const HTTPSession::JSONResult result = HTTPSession::parseJSON(body, emptyIsNull);
    QCOMPARE(result.error.has_value(), isError);
    if (!isError) {
        QCOMPARE(result.value, value);
    }
}

// A relative path is appended to the base verbatim, so a base ending in '/' yields "//". hostApi
// swaps "/guest/" for "/host/" only in relative paths. The absolute https URL on the main domain
// is returned unchanged, even with hostApi set and the base on a regional domain. An https URL on
// another host whose path merely contains the domain is refused, and so is plain http on the main
// domain.
void TestURLRequestManager::guestURL_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hostApi");
    QTest::addColumn<QString>("url"); // empty: refused
    QTest::newRow("plain concatenation")
        << "https://quillmark.example"
        << "/api/v1/guest/x" << false << "https://quillmark.example/api/v1/guest/x";
    QTest::newRow("nothing merged")
        << "https://quillmark.example/"
        << "/api/v1/guest/x" << false << "https://quillmark.example//api/v1/guest/x";
    QTest::newRow("host api") << "https://quillmark.example"
                              << "/api/v1/guest/x" << true
                              << "https://quillmark.example/api/v1/host/x";
    QTest::newRow("absolute on the main domain")
        << "https://eu.quillmark.example"
        << "https://quillmark.example/api/v1/guest/x" << true
        << "https://quillmark.example/api/v1/guest/x";
    QTest::newRow("absolute elsewhere naming the domain")
        << "https://quillmark.example"
        << "https://attacker.example/quillmark.example" << false << "";
    QTest::newRow("absolute over http") << "https://quillmark.example"
                                        << "http://quillmark.example/api" << false << "";
}

// The regional-domain override and the shared base URL are process-wide, so they are set again for
// each row before a fresh manager is built.
void TestURLRequestManager::guestURL() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(bool, hostApi);
    QFETCH(QString, url);
    Configuration::setOverride("ServiceRegionalDomains", QStringList{"eu.quillmark.example"});
    QVERIFY(QuillmarkDSCSignerTool::shared().setBaseURL(base));
    URLRequestManager manager;
    if (url.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(QMError, manager.guestURL(path, hostApi));
    } else {
        QCOMPARE(manager.guestURL(path, hostApi), url);
    }
}

// Default headers keep their insertion order. Lookup by name ignores case, so "requestfrom" finds
// requestFrom. User-Agent begins with the product name, then the short version, then the build
// number in parentheses, then '/'.
void TestURLRequestManager::headersInOrderAndReplacedInPlace() {
    URLRequestManager manager;
    HTTPHeaders& headers = manager.defaultRequestHeader();
    QStringList names;
    for (const auto& entry : headers.entries()) {
        names.append(entry.first);
    }
    QCOMPARE(names, (QStringList{"buildNum", "Accept-Language", "User-Agent", "requestFrom"}));
    QCOMPARE(headers.value("buildNum"), std::optional<QString>(Bundle::main().buildNumber()));
    QCOMPARE(headers.value("requestfrom"), std::optional<QString>("quillmarkmobilenative"));
    const Bundle& bundle = Bundle::main();
    QVERIFY(headers.value("User-Agent")
                ->startsWith(
                    QString("Quillmark/%1(%2)/").arg(bundle.shortVersion(), bundle.buildNumber())));

    // A new name is appended, taking the count from 4 to 5. An existing name in different case has
    // its value replaced in place at index 1, and the entry takes the new spelling.
    headers.set("stateless_auth", "one");
    headers.set("ACCEPT-LANGUAGE", "fr-FR");
    QCOMPARE(headers.entries().size(), 5);
    QCOMPARE(headers.entries()[1], (HTTPHeaders::Entry{"ACCEPT-LANGUAGE", "fr-FR"}));
    // defaultRequestHeader returns the same stored object each time, so edits persist in the
    // manager. The guest headers are a separate set and still say en-US.
    QCOMPARE(&manager.defaultRequestHeader(), &headers);
    QCOMPARE(manager.guestRequestHeader().value("Accept-Language"), QString("en-US"));
}

// Builds a throwaway bundle whose build number is "77" and whose short version is stored as an
// integer rather than text; the user agent then shows "-" for the short version. The main bundle
// is restored before the assertion, so a failing QVERIFY2 cannot leave later tests on the
// temporary bundle.
void TestURLRequestManager::userAgentWithoutShortVersion() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Bare.app";
    QVERIFY(QDir().mkpath(app + "/Contents"));
    QFile info(app + "/Contents/Info.plist");
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(PropertyList::writeXml(
        QVariantMap{{"CFBundleVersion", "77"}, {"CFBundleShortVersionString", qint64(2)}}));
    info.close();
    Bundle::setMainBundlePath(app);
    URLRequestManager manager;
    const QString agent = *manager.defaultRequestHeader().value("User-Agent");
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
    QVERIFY2(agent.startsWith("Quillmark/-(77)/"), qPrintable(agent));
}

// format fills each "%@" in order from the arguments. Inserted text is not scanned again, so
// passing "%@" leaves it literal and "A" still lands in the second slot.
void TestURLRequestManager::apiTemplates() {
    QCOMPARE(QuillmarkAPI::format(QuillmarkAPIString::getDocumentHash, "R1", "A1"),
             QString("/api/v1/guest/requests/R1/actions/A1/gethash"));
    QCOMPARE(QuillmarkAPI::format(QuillmarkAPIString::signDocumentForUSBApi, "%@", "A"),
             QString("/api/v1/guest/requests/%@/actions/A/usbsign"));
    QCOMPARE(qHash(QuillmarkAPIString::uploadDocumentHash),
             qHash(QString("/api/v1/guest/requests/%@/actions/%@/signhash")));
}

// Runs with a QCoreApplication only. The .moc include is needed because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestURLRequestManager)
#include "tst_URLRequestManager.moc"
