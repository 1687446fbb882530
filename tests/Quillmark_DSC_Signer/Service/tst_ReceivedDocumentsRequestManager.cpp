/*
 * Runs ReceivedDocumentsRequestManager's gethash and signhash calls against a local HTTPS test
 * server. The tests check the exact requests sent and how each kind of ending comes out: replies,
 * time-outs, no network, bad ids, untrusted servers and redirects. initTestCase starts one server
 * for the whole run and makes it the base URL. Before every test, init clears the recorded
 * requests and the received request, restores the network flag, and sets a 404 default so that
 * unrouted paths fail. Both callbacks write into a shared Outcome, so a test can count the endings
 * and read which one happened once the event loop has delivered it.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "ConnectionStatus.h"
#include "HttpsTestServer.h"
#include "QuillmarkDSCSignerTool.h"
#include "ReceivedDocumentsRequestManager.h"
#include "TestPki.h"

#include <QElapsedTimer>
#include <QTest>

using namespace qmtest;
using namespace std::chrono_literals;

// This registration lets QMErrorType be used as a column type in replies_data.
Q_DECLARE_METATYPE(QMErrorType)

namespace {

// Both paths carry the ids R1 and A1, which getHash and setReceivedRequest use by default.
const QByteArray kGetHashPath = "/api/v1/guest/requests/R1/actions/A1/gethash";
const QByteArray kSignHashPath = "/api/v1/guest/requests/R1/actions/A1/signhash";

// calls counts callbacks of either kind, so a test can prove there was exactly one ending. success
// or failure then tells which ending it was.
struct Outcome {
    int calls = 0;
    std::optional<QVariant> success;
    QMErrorPtr failure;
};

using OutcomePtr = std::shared_ptr<Outcome>;

// The lambda holds its own copy of the shared_ptr, so the Outcome stays alive for as long as the
// callback is kept, even if the test drops its pointer.
ReceivedDocumentsRequestManager::ReplySuccess onSuccess(const OutcomePtr& out) {
    return [out](const QVariant& v) {
        ++out->calls;
        out->success = v;
    };
}

URLRequestManager::Failure onFailure(const OutcomePtr& out) {
    return [out](const QMErrorPtr& e) {
        ++out->calls;
        out->failure = e;
    };
}

// The chain value is always ab12, which the exact-request test expects to see as ?chain=ab12.
OutcomePtr getHash(ReceivedDocumentsRequestManager& manager, const QString& requestId = "R1",
                   const QString& actionId = "A1") {
    auto out = std::make_shared<Outcome>();
    manager.getHash(requestId, actionId, "ab12", onSuccess(out), onFailure(out));
    return out;
}

void setReceivedRequest(std::optional<QString> statelessAuth) {
    QuillmarkDSCSignerTool::shared().setReceivedRequest(
        ReceivedRequest{QString("R1"), std::move(statelessAuth), QString("A1")});
}

// The key is looked up in the main bundle, so the result depends on initTestCase having set the
// bundle path.
QString localized(const char* key) {
    return Bundle::main().localizedString(QString::fromLatin1(key));
}

} // namespace

class TestReceivedDocumentsRequestManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void getHashSendsTheExactRequest();
    void signHashSendsTheExactBody();
    void signHashWithNoSignatures();
    void replies_data();
    void replies();
    void unreadableRepliesShareOneErrorPerManager();
    void statelessAuthOutlivesTheRequestState();
    void stallingServerTimesOut();
    void slowButSteadyReplyIsNoTimeOut();
    void withoutNetworkNothingIsSent();
    void idsThatChangeThePathAreRefused_data();
    void idsThatChangeThePathAreRefused();
    void serverOutsideTheTrustedAuthoritiesIsRefused_data();
    void serverOutsideTheTrustedAuthoritiesIsRefused();
    void managerLivesUntilItsReplyArrives();
    void redirectsStayWithinTheOrigin_data();
    void redirectsStayWithinTheOrigin();

private:
    // There is one server for the whole run. Each test routes its own paths, and init clears what
    // the server recorded.
    std::unique_ptr<HttpsTestServer> m_server;
};

void TestReceivedDocumentsRequestManager::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
    m_server = std::make_unique<HttpsTestServer>();
    QVERIFY(m_server->listen());
    // The program's own path to trusting a test server: configuration, not switched-off checks.
    Configuration::setOverride("ExtraTrustedCAFile", m_server->caCertificatePath());
    Configuration::setOverride("ServiceRegionalDomains", QStringList{"127.0.0.1"});
    QVERIFY(QuillmarkDSCSignerTool::shared().setBaseURL(m_server->origin()));
}

void TestReceivedDocumentsRequestManager::init() {
    m_server->clearRequests();
    // Any path a test does not route gets an empty 404 reply.
    m_server->setDefaultResponse(ScriptedResponse::empty(404));
    QuillmarkDSCSignerTool::shared().clearRequests();
    // withoutNetworkNothingIsSent turns the shared flag off, and resetting it here keeps that from
    // reaching later tests.
    ConnectionStatus::shared().setNetworkAvailable(true);
}

void TestReceivedDocumentsRequestManager::getHashSendsTheExactRequest() {
    // The value holds +, / and =, which must arrive unchanged in the stateless_auth header.
    setReceivedRequest(QString("auth+/="));
    m_server->route("GET", kGetHashPath,
                    ScriptedResponse::json(R"({"status":"success","documents":{"d1":"AAE="}})"));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    const OutcomePtr out = getHash(*manager);
    QVERIFY(out->calls == 0); // never from inside the call
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);

    QVERIFY(out->success);
    QCOMPARE(out->success->toMap().value("documents").toMap(), (QVariantMap{{"d1", "AAE="}}));
    QCOMPARE(m_server->requests().size(), 1);
    const RecordedRequest r = m_server->requests().first();
    QCOMPARE(r.method, QByteArray("GET"));
    // On the GET, the chain travels as a query parameter, and the body stays empty with no
    // Content-Type header.
    QCOMPARE(r.target, kGetHashPath + "?chain=ab12");
    QVERIFY(r.body.isEmpty());
    QVERIFY(!r.hasHeader("Content-Type"));
    QCOMPARE(r.header("buildNum"), QByteArray("1"));
    QCOMPARE(r.header("Accept-Language"), QByteArray("en-US"));
    QVERIFY2(r.header("User-Agent").startsWith("Quillmark/1.0.0(1)/"), r.header("User-Agent"));
    QCOMPARE(r.header("requestFrom"), QByteArray("quillmarkmobilenative"));
    QCOMPARE(r.header("stateless_auth"), QByteArray("auth+/="));
    QVERIFY(r.hasHeader("Accept-Encoding"));
    // The program's own headers are collected in the order they were sent, so the comparison
    // checks both that they are present and their order. Other headers, such as Accept-Encoding,
    // are skipped.
    QStringList ours;
    for (const auto& [name, value] : r.headers) {
        if (QByteArrayList{"buildNum", "Accept-Language", "User-Agent", "requestFrom",
                           "stateless_auth"}
                .contains(name)) {
            ours.append(QString::fromLatin1(name));
        }
    }
    QCOMPARE(ours, (QStringList{"buildNum", "Accept-Language", "User-Agent", "requestFrom",
                                "stateless_auth"}));
}

void TestReceivedDocumentsRequestManager::signHashSendsTheExactBody() {
    setReceivedRequest(QString("auth-1"));
    m_server->route("POST", kSignHashPath, ScriptedResponse::json(R"({"status":"success"})"));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    auto out = std::make_shared<Outcome>();
    // One document whose signature holds /, + and =, to check how each of these is encoded in the
    // form body.
    manager->signHash("R1", "A1", {{"doc-1", "ab/cd+ef=="}}, "ab12", onSuccess(out),
                      onFailure(out));
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    QVERIFY(out->success);

    const RecordedRequest r = m_server->requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, kSignHashPath);
    QCOMPARE(r.header("Content-Type"),
             QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // "chain" first; the JSON's braces, quotes, ":", "+" and "=" escaped, its "/" not, and no
    // "\/" (%5C%2F or %5C/) anywhere.
    QCOMPARE(r.body, QByteArray("chain=ab12&documents=%7B%22doc-1%22%3A%22ab/cd%2Bef%3D%3D%22%7D"));
    QCOMPARE(r.header("stateless_auth"), QByteArray("auth-1"));
}

void TestReceivedDocumentsRequestManager::signHashWithNoSignatures() {
    m_server->route("POST", kSignHashPath, ScriptedResponse::json(R"({"status":"success"})"));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    auto out = std::make_shared<Outcome>();
    manager->signHash("R1", "A1", {}, "ab12", onSuccess(out), onFailure(out));
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    // An empty map still sends documents, as an encoded {}.
    QCOMPARE(m_server->requests().first().body, QByteArray("chain=ab12&documents=%7B%7D"));
    // Without a received request there is no stateless value to send.
    QVERIFY(!m_server->requests().first().hasHeader("stateless_auth"));
}

void TestReceivedDocumentsRequestManager::replies_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("closeConnection");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QMErrorType>("kind");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message"); // empty: not compared
    const QString dataError = localized("sign.mobile.error.dataError");
    // A success envelope wins over the HTTP status, so even a 500 reply succeeds.
    QTest::newRow("500 with a success envelope")
        << 500 << QByteArray(R"({"status":"success","documents":{}})") << false << true
        << QMErrorType::generalError << qint64(0) << "";
    // A refusal envelope gives a data parsing error that carries the server's own code and
    // message, whether the status is 200 or 400.
    QTest::newRow("200 refusal") << 200
                                 << QByteArray(
                                        R"({"status":"error","message":"Expired","code":4001})")
                                 << false << false << QMErrorType::dataParsingError << qint64(4001)
                                 << "Expired";
    QTest::newRow("400 refusal") << 400
                                 << QByteArray(
                                        R"({"status":"failure","message":"Expired","code":4001})")
                                 << false << false << QMErrorType::dataParsingError << qint64(4001)
                                 << "Expired";
    // When there is no message, the localized data error text is used, but the code still comes
    // from the body.
    QTest::newRow("403 refusal without message")
        << 403 << QByteArray(R"({"code":12})") << false << false << QMErrorType::dataParsingError
        << qint64(12) << dataError;
    // A 204 or 205 reply with no body counts as unreadable data, while an empty 200 reply is a
    // general error instead.
    QTest::newRow("204 empty") << 204 << QByteArray() << false << false
                               << QMErrorType::dataParsingError << qint64(0) << dataError;
    QTest::newRow("205 empty") << 205 << QByteArray() << false << false
                               << QMErrorType::dataParsingError << qint64(0) << dataError;
    QTest::newRow("200 empty") << 200 << QByteArray() << false << false << QMErrorType::generalError
                               << qint64(-1014) << "";
    // A body that is not JSON gives a general error, not a data error.
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>oops</html>") << false << false
                                  << QMErrorType::generalError << qint64(-1017) << "";
    // Valid JSON that is not an object, whether an array or a bare true, is refused as unreadable
    // data.
    QTest::newRow("200 array") << 200 << QByteArray("[1,2]") << false << false
                               << QMErrorType::dataParsingError << qint64(0) << dataError;
    QTest::newRow("200 fragment true") << 200 << QByteArray("true") << false << false
                                       << QMErrorType::dataParsingError << qint64(0) << dataError;
    // Nesting is bounded: the deep replies are 200 KB of brackets, the envelope is as deep as
    // the reader goes.
    QTest::newRow("array nested 100000 deep")
        << 200 << QByteArray(100000, '[') + QByteArray(100000, ']') << false << false
        << QMErrorType::dataParsingError << qint64(0) << dataError;
    QTest::newRow("object nested 40000 deep")
        << 200 << QByteArray("{\"a\":").repeated(40000) + "1" + QByteArray(40000, '}') << false
        << false << QMErrorType::dataParsingError << qint64(0) << dataError;
    // The envelope object is one level, and 511 arrays inside it make the rest: 1 + 511 = 512
    // levels. This still reads and succeeds.
    QTest::newRow("envelope 512 deep")
        << 200
        << QByteArray(R"({"status":"success","deep":)") + QByteArray(511, '[') +
               QByteArray(511, ']') + "}"
        << false << true << QMErrorType::generalError << qint64(0) << "";
    // The server closes the connection without any HTTP reply, so the status column is unused in
    // this row.
    QTest::newRow("connection closed")
        << 0 << QByteArray() << true << false << QMErrorType::generalError << qint64(-1005) << "";
}

void TestReceivedDocumentsRequestManager::replies() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, closeConnection);
    QFETCH(bool, succeeds);
    QFETCH(QMErrorType, kind);
    QFETCH(qint64, code);
    QFETCH(QString, message);
    // closeConnection takes precedence. Otherwise an empty body is sent as a bare status, and any
    // other body as JSON with that status.
    m_server->route("GET", kGetHashPath,
                    closeConnection  ? ScriptedResponse::close()
                    : body.isEmpty() ? ScriptedResponse::empty(status)
                                     : ScriptedResponse::json(body, status));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    const OutcomePtr out = getHash(*manager);
    QTRY_VERIFY_WITH_TIMEOUT(out->calls > 0, 5000);
    // A short wait after the first callback gives a second, wrong callback time to show up before
    // calls is compared to 1.
    QTest::qWait(20);
    QCOMPARE(out->calls, 1);
    QCOMPARE(out->success.has_value(), succeeds);
    if (succeeds) {
        QCOMPARE(out->success->toMap().value("status").toString(), QString("success"));
        return;
    }
    QCOMPARE(out->failure->errorType(), kind);
    QCOMPARE(out->failure->errorCode(), code);
    // Rows with an empty message only require the error to have some text.
    if (!message.isEmpty()) {
        QCOMPARE(out->failure->localizedDescription(), message);
    } else {
        QVERIFY(!out->failure->localizedDescription().isEmpty());
    }
}

void TestReceivedDocumentsRequestManager::unreadableRepliesShareOneErrorPerManager() {
    m_server->route("GET", kGetHashPath, ScriptedResponse::empty(204));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    const OutcomePtr first = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(first->calls, 1, 5000);
    const OutcomePtr second = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(second->calls, 1, 5000);
    QVERIFY(first->failure);
    // Both failures are the same object, the one the manager exposes as dataParsingError, rather
    // than a new error built for each reply.
    QCOMPARE(first->failure.get(), second->failure.get());
    QCOMPARE(first->failure.get(), manager->dataParsingError().get());
}

void TestReceivedDocumentsRequestManager::statelessAuthOutlivesTheRequestState() {
    m_server->route("GET", kGetHashPath, ScriptedResponse::json(R"({"status":"success"})"));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    setReceivedRequest(QString("first-value"));
    const OutcomePtr one = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(one->calls, 1, 5000);
    // This clears the received request, yet the second request still sends the first value that
    // the manager kept.
    QuillmarkDSCSignerTool::shared().clearRequests();
    const OutcomePtr two = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(two->calls, 1, 5000);
    // A new value replaces the kept one.
    setReceivedRequest(QString("second-value"));
    const OutcomePtr three = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(three->calls, 1, 5000);

    const QList<RecordedRequest> requests = m_server->requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].header("stateless_auth"), QByteArray("first-value"));
    QCOMPARE(requests[1].header("stateless_auth"), QByteArray("first-value"));
    QCOMPARE(requests[2].header("stateless_auth"), QByteArray("second-value"));
    // Header names are counted case-insensitively, so a kept value sent next to the new one would
    // give 2.
    int count = 0;
    for (const auto& entry : requests[2].headers) {
        count += entry.first.compare("stateless_auth", Qt::CaseInsensitive) == 0;
    }
    QCOMPARE(count, 1);
}

void TestReceivedDocumentsRequestManager::stallingServerTimesOut() {
    m_server->route("GET", kGetHashPath, ScriptedResponse::stall());
    // The manager is given a 300 ms time-out, and the stalled reply must end as a time-out no
    // sooner than that.
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>(300ms);
    QElapsedTimer clock;
    clock.start();
    const OutcomePtr out = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    QVERIFY2(clock.elapsed() >= 300, QByteArray::number(clock.elapsed()));
    QVERIFY(out->failure);
    QCOMPARE(out->failure->errorType(), QMErrorType::timeOut);
    QCOMPARE(out->failure->errorCode(), -1001);
    QCOMPARE(out->failure->localizedDescription(), localized("sign.mobile.error.timeout"));
    // Exactly one request was recorded, so the time-out was not followed by a retry.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestReceivedDocumentsRequestManager::slowButSteadyReplyIsNoTimeOut() {
    // Five pieces 150 ms apart take longer than the 500 ms time-out, yet data keeps coming.
    const QByteArray body = R"({"status":"success","pad":")" + QByteArray(60, 'x') + R"("})";
    // The body is 89 bytes, so pieces of 89 / 5 + 1 = 18 bytes give five pieces. Four 150 ms gaps
    // between them make at least 600 ms, which is what the check below expects.
    ScriptedResponse slow =
        ScriptedResponse::slow(body, int(body.size() / 5 + 1), 150, "application/json");
    m_server->route("GET", kGetHashPath, slow);
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>(500ms);
    QElapsedTimer clock;
    clock.start();
    const OutcomePtr out = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    QVERIFY2(out->success, out->failure ? qPrintable(out->failure->localizedDescription()) : "");
    QVERIFY(clock.elapsed() >= 600);
}

void TestReceivedDocumentsRequestManager::withoutNetworkNothingIsSent() {
    setReceivedRequest(QString("auth-x"));
    // Only the shared flag is switched off. The server still listens, so any request that got out
    // would be recorded.
    ConnectionStatus::shared().setNetworkAvailable(false);
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    QElapsedTimer clock;
    clock.start();
    const OutcomePtr one = getHash(*manager);
    const OutcomePtr two = getHash(*manager);
    // Neither failure is delivered at once: the first is still pending after both calls have
    // returned.
    QCOMPARE(one->calls, 0);
    QTRY_COMPARE_WITH_TIMEOUT(two->calls, 1, 5000);
    // The no-network failure is delayed. The second callback comes no earlier than 295 ms after
    // the start, and by then the first has also come.
    QVERIFY2(clock.elapsed() >= 295, QByteArray::number(clock.elapsed()));
    QCOMPARE(one->calls, 1);
    // Both failures are the single shared object returned by QMError::noNetworkError.
    QCOMPARE(one->failure.get(), QMError::noNetworkError().get());
    QCOMPARE(two->failure.get(), QMError::noNetworkError().get());
    QCOMPARE(one->failure->errorType(), QMErrorType::noNetworkError);
    // Even with a received request set, the stateless value is missing from the manager's default
    // headers when nothing can be sent.
    QVERIFY(!manager->defaultRequestHeader().contains("stateless_auth"));
    QTest::qWait(50);
    QVERIFY(m_server->requests().isEmpty());
}

void TestReceivedDocumentsRequestManager::idsThatChangeThePathAreRefused_data() {
    QTest::addColumn<QString>("requestId");
    QTest::addColumn<QString>("actionId");
    // Each row puts into an id a character or sequence that must be refused, either plain or
    // percent-encoded.
    QTest::newRow("slash in request id") << "R1/../../admin"
                                         << "A1";
    QTest::newRow("question mark") << "R1?x="
                                   << "A1";
    QTest::newRow("hash in action id") << "R1"
                                       << "A1#";
    QTest::newRow("backslash") << "R1\\x"
                               << "A1";
    QTest::newRow("dot-dot") << ".."
                             << "A1";
    QTest::newRow("dot") << "R1"
                         << ".";
    QTest::newRow("line break") << "R1"
                                << "A1\r\nX-Injected: 1";
    QTest::newRow("encoded slash") << "R1%2Fx"
                                   << "A1";
    QTest::newRow("encoded dot-dot") << "%2e%2e"
                                     << "A1";
}

void TestReceivedDocumentsRequestManager::idsThatChangeThePathAreRefused() {
    QFETCH(QString, requestId);
    QFETCH(QString, actionId);
    // Every path answers success here, so a failure can only come from the manager refusing the
    // id.
    m_server->setDefaultResponse(ScriptedResponse::json(R"({"status":"success"})"));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    const OutcomePtr get = getHash(*manager, requestId, actionId);
    auto sign = std::make_shared<Outcome>();
    manager->signHash(requestId, actionId, {{"d", "s"}}, "ab12", onSuccess(sign), onFailure(sign));
    // Both the gethash call and the signhash call must end, each with one callback.
    QTRY_COMPARE_WITH_TIMEOUT(get->calls + sign->calls, 2, 5000);
    for (const OutcomePtr& out : {get, sign}) {
        QVERIFY(out->failure);
        QCOMPARE(out->failure->errorType(), QMErrorType::generalError);
        QCOMPARE(out->failure->errorCode(), -1000);
        QCOMPARE(out->failure->localizedDescription(),
                 localized("sign.mobile.error.invalidRequestId"));
    }
    QTest::qWait(50);
    // The ids are refused before anything is sent, so the server records no request.
    QVERIFY(m_server->requests().isEmpty());
}

void TestReceivedDocumentsRequestManager::serverOutsideTheTrustedAuthoritiesIsRefused_data() {
    QTest::addColumn<QString>("caFile");
    QTest::newRow("no extra authority configured") << QString();
    QTest::newRow("configured file missing") << QString("/nonexistent/ca.pem");
    // The server's own certificate is no authority for itself.
    QTest::newRow("file holds another certificate")
        << TestPki::shared().signerDigitalSignature().certPemPath;
    QTest::newRow("file holds no certificate") << QString(QM_TEST_SOURCE_DIR "/README.md");
}

void TestReceivedDocumentsRequestManager::serverOutsideTheTrustedAuthoritiesIsRefused() {
    QFETCH(QString, caFile);
    m_server->route("GET", kGetHashPath, ScriptedResponse::json(R"({"status":"success"})"));
    // Only this row's authority file is configured, in place of the server's own CA.
    Configuration::setOverride("ExtraTrustedCAFile", caFile);
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    const OutcomePtr out = getHash(*manager);
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    // The trust is restored before the checks, so a failing check cannot leave later tests unable
    // to trust the server.
    Configuration::setOverride("ExtraTrustedCAFile", m_server->caCertificatePath());
    QVERIFY(out->failure);
    QCOMPARE(out->failure->errorType(), QMErrorType::generalError);
    QCOMPARE(out->failure->errorCode(), -1202);
    // The request never reaches the server's record when its certificate is not trusted.
    QVERIFY(m_server->requests().isEmpty());
}

void TestReceivedDocumentsRequestManager::managerLivesUntilItsReplyArrives() {
    m_server->route("GET", kGetHashPath,
                    ScriptedResponse::slow(R"({"status":"success"})", 5, 20, "application/json"));
    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    std::weak_ptr<ReceivedDocumentsRequestManager> watch = manager;
    const OutcomePtr out = getHash(*manager);
    manager.reset(); // the screen that owned it is gone
    // Something else still holds the manager while its request runs.
    QVERIFY(!watch.expired());
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    QVERIFY(out->success);
    // The manager is released once its reply has been handled.
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 2000);
}

void TestReceivedDocumentsRequestManager::redirectsStayWithinTheOrigin_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sameOrigin");
    QTest::newRow("gethash, 302 within the origin") << QByteArray("GET") << 302 << true;
    QTest::newRow("gethash, 302 to another port") << QByteArray("GET") << 302 << false;
    QTest::newRow("gethash, 308 to another port") << QByteArray("GET") << 308 << false;
    QTest::newRow("signhash, 307 to another port") << QByteArray("POST") << 307 << false;
}

void TestReceivedDocumentsRequestManager::redirectsStayWithinTheOrigin() {
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(bool, sameOrigin);
    // The other origin is a server as trusted as the service itself (same authority, same
    // address), so only the redirect rule can keep the request away from it.
    HttpsTestServer other;
    QVERIFY(other.listen());
    const ScriptedResponse success = ScriptedResponse::json(R"({"status":"success"})");
    other.setDefaultResponse(success);
    // /moved on the service answers success, since it is the target of the same-origin redirect.
    m_server->route("", "/moved", success);
    const QByteArray path = method == "GET" ? kGetHashPath : kSignHashPath;
    // A reply with no body whose Location header points to /moved, either on this server or on the
    // other one.
    ScriptedResponse redirect = ScriptedResponse::empty(status);
    redirect.headers.append(
        {"Location", (sameOrigin ? m_server->url("/moved") : other.url("/moved")).toUtf8()});
    m_server->route(method, path, redirect);
    // A stateless value is set so the same-origin case can check that it is carried over to
    // /moved.
    setReceivedRequest(QString("auth-secret"));

    auto manager = std::make_shared<ReceivedDocumentsRequestManager>();
    auto out = std::make_shared<Outcome>();
    if (method == "GET") {
        manager->getHash("R1", "A1", "ab12", onSuccess(out), onFailure(out));
    } else {
        manager->signHash("R1", "A1", {{"d", "s"}}, "ab12", onSuccess(out), onFailure(out));
    }
    QTRY_COMPARE_WITH_TIMEOUT(out->calls, 1, 5000);
    QTest::qWait(50);
    QCOMPARE(out->calls, 1);
    if (sameOrigin) {
        QVERIFY2(out->success,
                 out->failure ? qPrintable(out->failure->localizedDescription()) : "");
        // Two requests reach the service: the redirecting one and the followed one.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().last().path, QByteArray("/moved"));
        QCOMPARE(m_server->requests().last().header("stateless_auth"), QByteArray("auth-secret"));
        return;
    }
    QVERIFY(out->failure);
    QCOMPARE(out->failure->errorType(), QMErrorType::generalError);
    // A redirect to another origin is not followed. The other server sees no connection at all, so
    // the stateless value never leaves the origin.
    QCOMPARE(m_server->requests().size(), 1);
    QVERIFY(other.requests().isEmpty());
    QCOMPARE(other.connectionCount(), 0);
}

QTEST_GUILESS_MAIN(TestReceivedDocumentsRequestManager)
#include "tst_ReceivedDocumentsRequestManager.moc"
