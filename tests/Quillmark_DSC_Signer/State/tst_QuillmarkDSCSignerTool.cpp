#include "Bundle.h"
#include "Configuration.h"
#include "QuillmarkDSCSignerTool.h"
#include "ServiceDomains.h"
#include "StatusUtils.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

// Catches the URLs the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class TestQuillmarkDSCSignerTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startsWithDefaultOriginAndNothingPending();
    void pendingRule_data();
    void pendingRule();
    void storingReplacesOnlyTheSameKind();
    void clearKeepsBaseURL();
    void baseURLAcceptsOnlyServiceHosts_data();
    void baseURLAcceptsOnlyServiceHosts();
    void cancelledStatusOnlyWhilePending();
    void completedStatusAlwaysOpens();

private:
    UrlCatcher m_catcher;
};

void TestQuillmarkDSCSignerTool::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
    QDesktopServices::setUrlHandler(QStringLiteral("quillmark"), &m_catcher, "open");
}

void TestQuillmarkDSCSignerTool::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("quillmark"));
}

void TestQuillmarkDSCSignerTool::init() {
    QuillmarkDSCSignerTool::shared().clearRequests();
    m_catcher.opened.clear();
}

void TestQuillmarkDSCSignerTool::startsWithDefaultOriginAndNothingPending() {
    // Nothing above has written the base URL yet: this is the process's first look.
    const auto& tool = QuillmarkDSCSignerTool::shared();
    QCOMPARE(tool.baseURL(), QString("https://quillmark.example"));
    QCOMPARE(tool.baseURL(), ServiceDomains::defaultBaseURL());
    QVERIFY(!tool.isRequestPending());
    QVERIFY(!tool.authToken());
}

void TestQuillmarkDSCSignerTool::pendingRule_data() {
    QTest::addColumn<bool>("received");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("authToken");
    QTest::addColumn<bool>("pending");
    QTest::newRow("nothing") << false << false << false << false << false;
    QTest::newRow("auth token alone does not count") << false << false << false << true << false;
    QTest::newRow("received") << true << false << false << false << true;
    QTest::newRow("sent only") << false << true << false << false << true;
    QTest::newRow("file only") << false << false << true << false << true;
    QTest::newRow("all three") << true << true << true << false << true;
}

void TestQuillmarkDSCSignerTool::pendingRule() {
    QFETCH(bool, received);
    QFETCH(bool, sent);
    QFETCH(bool, file);
    QFETCH(bool, authToken);
    QFETCH(bool, pending);
    auto& tool = QuillmarkDSCSignerTool::shared();
    if (received) {
        tool.setReceivedRequest(ReceivedRequest{});
    }
    if (sent) {
        tool.setSentRequest(SentRequest{QString("S1")});
    }
    if (file) {
        tool.setUsbFileRequest(USBFileRequest{"/tmp/out.pdf", "/tmp/in.pdf", true, false});
    }
    tool.setAuthToken(authToken ? std::optional<QString>("token") : std::nullopt);
    QCOMPARE(tool.isRequestPending(), pending);
    tool.setAuthToken(std::nullopt);
}

void TestQuillmarkDSCSignerTool::storingReplacesOnlyTheSameKind() {
    auto& tool = QuillmarkDSCSignerTool::shared();
    tool.setSentRequest(SentRequest{QString("S1")});
    tool.setUsbFileRequest(USBFileRequest{"/o.pdf", "/i.pdf", false, true});
    tool.setReceivedRequest(ReceivedRequest{QString("R1"), QString("auth-1"), QString("A1")});
    tool.setReceivedRequest(ReceivedRequest{QString("R2"), std::nullopt, QString("A2")});

    QCOMPARE(tool.receivedRequest()->receivedRequestId, std::optional<QString>("R2"));
    QCOMPARE(tool.receivedRequest()->actionId, std::optional<QString>("A2"));
    // The second link had no stateless value: the first one's must not survive.
    QVERIFY(!tool.receivedRequest()->statelessAuth);
    QCOMPARE(tool.sentRequest()->requestId, std::optional<QString>("S1"));
    QCOMPARE(tool.usbFileRequest()->inputFilePath, QString("/i.pdf"));
}

void TestQuillmarkDSCSignerTool::clearKeepsBaseURL() {
    Configuration::setOverride("ServiceRegionalDomains", QStringList{"eu.quillmark.example"});
    auto& tool = QuillmarkDSCSignerTool::shared();
    QVERIFY(tool.setBaseURL("https://eu.quillmark.example"));
    tool.setReceivedRequest(ReceivedRequest{QString("R1"), QString("a"), QString("A1")});
    tool.clearRequests();
    QVERIFY(!tool.isRequestPending());
    QCOMPARE(tool.baseURL(), QString("https://eu.quillmark.example"));
}

void TestQuillmarkDSCSignerTool::baseURLAcceptsOnlyServiceHosts_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("main domain") << "https://quillmark.example" << true;
    QTest::newRow("main domain, upper case") << "https://QUILLMARK.example" << true;
    QTest::newRow("regional domain with port") << "https://in.quillmark.example:8443" << true;
    QTest::newRow("test host from configuration") << "https://127.0.0.1:4443" << true;
    QTest::newRow("plain http") << "http://quillmark.example" << false;
    QTest::newRow("other host") << "https://attacker.example" << false;
    QTest::newRow("service name as a prefix")
        << "https://quillmark.example.attacker.example" << false;
    QTest::newRow("service name as user info")
        << "https://quillmark.example@attacker.example" << false;
    QTest::newRow("sub-domain not listed") << "https://x.quillmark.example" << false;
    QTest::newRow("percent-encoded, not decoded") << "https%3A%2F%2Fquillmark.example" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a URL") << "https://" << false;
}

void TestQuillmarkDSCSignerTool::baseURLAcceptsOnlyServiceHosts() {
    QFETCH(QString, candidate);
    QFETCH(bool, accepted);
    Configuration::setOverride(
        "ServiceRegionalDomains",
        QStringList{"eu.quillmark.example", "in.quillmark.example", "127.0.0.1"});
    auto& tool = QuillmarkDSCSignerTool::shared();
    const QString before = QStringLiteral("https://eu.quillmark.example");
    QVERIFY(tool.setBaseURL(before));

    QCOMPARE(tool.setBaseURL(candidate), accepted);
    QCOMPARE(tool.baseURL(), accepted ? candidate : before);
}

void TestQuillmarkDSCSignerTool::cancelledStatusOnlyWhilePending() {
    auto& tool = QuillmarkDSCSignerTool::shared();
    StatusUtils::sendCancelledStatus();
    QVERIFY(m_catcher.opened.isEmpty());

    tool.setSentRequest(SentRequest{QString("S1")});
    StatusUtils::sendCancelledStatus();
    QCOMPARE(m_catcher.opened.size(), 1);
    const QUrl url = m_catcher.opened.first();
    QCOMPARE(url.scheme(), QString("quillmark"));
    QCOMPARE(url.host(), QString("usbsigner")); // hosts are case-insensitive; QUrl lowers them
    QCOMPARE(url.query(), QString("status=cancelled"));
    QVERIFY(tool.isRequestPending()); // sending a status changes no state
}

void TestQuillmarkDSCSignerTool::completedStatusAlwaysOpens() {
    StatusUtils::sendCompletedStatus();
    QCOMPARE(m_catcher.opened.size(), 1);
    QCOMPARE(m_catcher.opened.first().query(), QString("status=completed"));
    QCOMPARE(m_catcher.opened.first().scheme(), QString("quillmark"));
}

QTEST_MAIN(TestQuillmarkDSCSignerTool)
#include "tst_QuillmarkDSCSignerTool.moc"
