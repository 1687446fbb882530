/*
 * Checks the process-wide QuillmarkDSCSignerTool object and the status links sent about it: its
 * default base URL, the rule for when a request counts as pending, how storing one kind of request
 * leaves the others alone, which base URLs setBaseURL takes, and when StatusUtils sends the
 * cancelled and completed links. Qt Test runs the slots in declaration order and calls init before
 * every test function and every data row, which clears the stored requests and the recorded links.
 * The base URL is not reset there, so the default-origin test has to stay first.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "DesktopStatusURLOpener.h"
#include "QuillmarkDSCSignerTool.h"
#include "ServiceDomains.h"
#include "StatusURLRecorder.h"
#include "StatusUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestQuillmarkDSCSignerTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void startsWithDefaultOriginAndNothingPending();
    void pendingRule_data();
    void pendingRule();
    void storingReplacesOnlyTheSameKind();
    void clearKeepsBaseURL();
    void baseURLAcceptsOnlyServiceHosts_data();
    void baseURLAcceptsOnlyServiceHosts();
    void cancelledStatusOnlyWhilePending();
    void completedStatusAlwaysOpens();
    void desktopOpenerHandsOverTheTextAsIs_data();
    void desktopOpenerHandsOverTheTextAsIs();

private:
    // The status tests expect each sent status link to show up in urls, and init empties the list
    // before every test.
    StatusURLRecorder m_recorder;
};

void TestQuillmarkDSCSignerTool::initTestCase() {
    // Set once before any test function runs, so the bundle path is in place before the shared
    // tool is first used.
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

void TestQuillmarkDSCSignerTool::init() {
    // Clears the requests only; baseURL keeps whatever an earlier test set, as clearKeepsBaseURL
    // checks.
    QuillmarkDSCSignerTool::shared().clearRequests();
    m_recorder.urls.clear();
}

void TestQuillmarkDSCSignerTool::startsWithDefaultOriginAndNothingPending() {
    // Nothing above has written the base URL yet: this is the process's first look.
    const auto& tool = QuillmarkDSCSignerTool::shared();
    QCOMPARE(tool.baseURL(), QString("https://quillmark.example"));
    // Compared both with the literal and with ServiceDomains, so the two cannot drift apart
    // unnoticed.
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
    // Pending means at least one of the three request kinds is stored; an auth token on its own
    // never counts. For example, "file only" has false, false, true, false and expects true.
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
        // An empty ReceivedRequest still counts: the rule looks at whether a request is stored,
        // not at its fields.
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
    // Dropped here so no later row or test starts with a token set.
    tool.setAuthToken(std::nullopt);
}

void TestQuillmarkDSCSignerTool::storingReplacesOnlyTheSameKind() {
    auto& tool = QuillmarkDSCSignerTool::shared();
    tool.setSentRequest(SentRequest{QString("S1")});
    tool.setUsbFileRequest(USBFileRequest{"/o.pdf", "/i.pdf", false, true});
    tool.setReceivedRequest(ReceivedRequest{QString("R1"), QString("auth-1"), QString("A1")});
    // Storing a received request replaces the whole record rather than merging fields; the sent
    // and USB file requests stored above stay as they were.
    tool.setReceivedRequest(ReceivedRequest{QString("R2"), std::nullopt, QString("A2")});

    QCOMPARE(tool.receivedRequest()->receivedRequestId, std::optional<QString>("R2"));
    QCOMPARE(tool.receivedRequest()->actionId, std::optional<QString>("A2"));
    // The second link had no stateless value: the first one's must not survive.
    QVERIFY(!tool.receivedRequest()->statelessAuth);
    QCOMPARE(tool.sentRequest()->requestId, std::optional<QString>("S1"));
    QCOMPARE(tool.usbFileRequest()->inputFilePath, QString("/i.pdf"));
}

void TestQuillmarkDSCSignerTool::clearKeepsBaseURL() {
    // Lists the regional domain so that setBaseURL accepts it below.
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
    // The text is not decoded before the check, so the encoded scheme is refused.
    QTest::newRow("percent-encoded, not decoded") << "https%3A%2F%2Fquillmark.example" << false;
    QTest::newRow("query would take the API path") << "https://quillmark.example?x=" << false;
    QTest::newRow("empty query would take the API path") << "https://quillmark.example?" << false;
    QTest::newRow("fragment would take the API path") << "https://quillmark.example/#" << false;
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
    // Starts from a known accepted value, so a refused candidate is seen to leave it in place.
    QVERIFY(tool.setBaseURL(before));

    QCOMPARE(tool.setBaseURL(candidate), accepted);
    // An accepted candidate is kept exactly as written (the upper-case row reads back in upper
    // case); a refused one changes nothing.
    QCOMPARE(tool.baseURL(), accepted ? candidate : before);
}

void TestQuillmarkDSCSignerTool::cancelledStatusOnlyWhilePending() {
    auto& tool = QuillmarkDSCSignerTool::shared();
    StatusUtils::sendCancelledStatus();
    // With nothing pending after init, the cancelled status is not sent at all.
    QVERIFY(m_recorder.urls.isEmpty());

    tool.setSentRequest(SentRequest{QString("S1")});
    StatusUtils::sendCancelledStatus();
    // The page compares the text as written, the host's capital included.
    QCOMPARE(m_recorder.urls, QStringList{"quillmark://usbSigner?status=cancelled"});
    QVERIFY(tool.isRequestPending()); // sending a status changes no state
}

void TestQuillmarkDSCSignerTool::completedStatusAlwaysOpens() {
    // Sent although init left nothing pending, unlike the cancelled status.
    StatusUtils::sendCompletedStatus();
    QCOMPARE(m_recorder.urls, QStringList{"quillmark://usbSigner?status=completed"});
}

void TestQuillmarkDSCSignerTool::desktopOpenerHandsOverTheTextAsIs_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("completed") << "quillmark://usbSigner?status=completed";
    QTest::newRow("cancelled") << "quillmark://usbSigner?status=cancelled";
    QTest::newRow("shell characters stay text") << "x://a b?c=$(touch pwned);d='e'&f=`g`";
}

void TestQuillmarkDSCSignerTool::desktopOpenerHandsOverTheTextAsIs() {
    QFETCH(QString, text);
    // A stand-in for the desktop's tool, first on the search path, writes down its arguments.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("arguments"));
    // Named like the program the opener runs, so that once this folder heads PATH the opener finds
    // this script first.
    const QString tool = dir.filePath(QFileInfo(DesktopStatusURLOpener::program()).fileName());
    QFile script(tool);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script records the argument count and then each argument on its own line. It writes to a
    // side file and renames it, so the record appears only when complete.
    script.write(QStringLiteral("#!/bin/sh\ncd '%1' || exit 1\n"
                                "printf '%s\\n' \"$#\" \"$@\" > arguments.part\n"
                                "mv arguments.part arguments\n")
                     .arg(dir.path())
                     .toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);

    DesktopStatusURLOpener().open(text);
    // Put back as soon as open returns, so the opener must find the program within that call.
    qputenv("PATH", path);

    // Polled, because the script may finish after open has returned.
    QTRY_VERIFY(QFile::exists(record));
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Exactly one argument, equal to the text: "1", then the text, each followed by a newline.
    QCOMPARE(QString::fromUtf8(written.readAll()), QStringLiteral("1\n") + text + u'\n');
    // Nothing read the text as a command (a shell would have run it in this folder).
    QVERIFY(!QFile::exists(QStringLiteral("pwned")));
}

QTEST_MAIN(TestQuillmarkDSCSignerTool)
#include "tst_QuillmarkDSCSignerTool.moc"
