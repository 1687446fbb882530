/*
 * Tests loading the networking shared module from explicit paths, and how the HTTP session, update
 * checker and connection monitor behave when the module is absent. initTestCase points the main
 * bundle at an empty temporary directory, so the default module path inside it names no file. The
 * loading rows open paths in the real test bundle to cover four cases: the right module, a missing
 * file, a file that is no library, and a different module. Callbacks are delivered later from the
 * event loop, so each test spins it with QTRY_COMPARE.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "ConnectionStatus.h"
#include "HTTPSession.h"
#include "NetworkingModule.h"
#include "StdoutCapture.h"
#include "URLErrorCode.h"
#include "UpdateChecker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The networking module is loaded on first use; without it, whatever needs the network says so
// and nothing else breaks. This process's bundle has no module, so the process's shared module
// is the missing one throughout.
class TestNetworkingModule : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loading_data();
    void loading();
    void requestWithoutModuleFails();
    void updateCheckWithoutModuleEndsQuietly();
    void monitoringWithoutModuleChangesNothing();

private:
    // This lives for the whole test case, so the bundle path set in initTestCase stays valid until
    // the last test.
    QTemporaryDir m_bundle;
};

namespace {
const QString kMissing = QStringLiteral("the networking module cannot be loaded: ");
}

void TestNetworkingModule::initTestCase() {
    // Only Contents/MacOS is created, not Contents/Frameworks, so the default path checked next
    // points at a file that does not exist.
    QVERIFY(QDir(m_bundle.path()).mkpath(QStringLiteral("Contents/MacOS")));
    Bundle::setMainBundlePath(m_bundle.path());
    QCOMPARE(NetworkingModule::defaultPath(),
             m_bundle.path() + QStringLiteral("/Contents/Frameworks/QuillmarkNetworking.so"));
}

void TestNetworkingModule::loading_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("errorStart");

    const QString frameworks = QStringLiteral(QM_TEST_BUNDLE_DIR "/Contents/Frameworks/");
    // An empty errorStart marks the one row that is expected to load.
    QTest::newRow("the module") << frameworks + QStringLiteral("QuillmarkNetworking.so")
                                << QString();
    QTest::newRow("no file") << frameworks + QStringLiteral("NoSuchModule.so") << kMissing;
    QTest::newRow("not a shared object")
        << QStringLiteral(QM_TEST_SOURCE_DIR "/README.md") << kMissing;
    // Here the error starts with the full path rather than kMissing, and it does not end in ": ",
    // so the extra length check below is skipped for it.
    QTest::newRow("another module")
        << frameworks + QStringLiteral("QuillmarkPdfSigning.so")
        << frameworks + QStringLiteral("QuillmarkPdfSigning.so is not the networking module "
                                       "(no quillmarkNetworking)");
}

void TestNetworkingModule::loading() {
    QFETCH(QString, path);
    QFETCH(QString, errorStart);

    const NetworkingModule module(path);
    if (errorStart.isEmpty()) {
        QVERIFY2(module.networking(), qPrintable(module.errorText()));
        QVERIFY(module.errorText().isEmpty());
        // A loaded module must be able to make all three objects: the HTTP transport, the local
        // message server and the reachability monitor.
        QVERIFY(module.networking()->makeHTTPTransport());
        QVERIFY(module.networking()->makeLocalMessageServer());
        QVERIFY(module.networking()->makeReachability());
    } else {
        QVERIFY(!module.networking());
        QVERIFY2(module.errorText().startsWith(errorStart), qPrintable(module.errorText()));
        // Only errors that end with ": " must have more text after that prefix.
        if (errorStart.endsWith(QStringLiteral(": "))) {
            // The loader's own reason follows.
            QVERIFY(module.errorText().size() > errorStart.size());
        }
    }
}

void TestNetworkingModule::requestWithoutModuleFails() {
    HTTPSession session(std::chrono::seconds(5));
    int calls = 0;
    HTTPSession::JSONResult result;
    // The failure comes from the missing module, not from the address, and it carries status 0 and
    // the unknown URL error code.
    session.sendJSON(QStringLiteral("https://127.0.0.1:1/x"), "GET", std::nullopt, HTTPHeaders(),
                     [&](const HTTPSession::JSONResult& r) {
                         ++calls;
                         result = r;
                     });
    QCOMPARE(calls, 0); // never from inside sendJSON
    QTRY_COMPARE(calls, 1);
    QVERIFY(result.error);
    QVERIFY2(result.error->localizedDescription.startsWith(kMissing),
             qPrintable(result.error->localizedDescription));
    QCOMPARE(result.error->code, URLErrorCode::unknown);
    QCOMPARE(result.statusCode, 0);
}

void TestNetworkingModule::updateCheckWithoutModuleEndsQuietly() {
    // The update check is pointed at a local address, so that its only possible ending is the
    // missing-module failure.
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               QStringLiteral("https://127.0.0.1:1/latest-version.json"));
    int calls = 0;
    // gotInfo starts as true, so only a callback that brings no info can turn it false.
    bool gotInfo = true;
    // The checker's report of the error goes to standard output, which is captured here and
    // checked for the "Network error: " prefix.
    StdoutCapture capture;
    UpdateChecker::shared().checkForUpdate([&](std::optional<UpdateInfo> info) {
        ++calls;
        gotInfo = info.has_value();
    });
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QVERIFY(!gotInfo);
    const QByteArray printed = capture.text();
    QVERIFY2(printed.startsWith("Network error: " + kMissing.toUtf8()), printed.constData());
}

void TestNetworkingModule::monitoringWithoutModuleChangesNothing() {
    ConnectionStatus status;
    int updates = 0;
    status.connectionStatusUpdated = [&](bool) { ++updates; };
    // Without the module, starting to monitor sends no update and leaves the defaults: the network
    // available and the connection type "Unknown".
    status.startMonitoring();
    QCOMPARE(updates, 0);
    QVERIFY(status.isNetworkAvailable());
    QCOMPARE(status.connectionType(), QStringLiteral("Unknown"));
}

QTEST_GUILESS_MAIN(TestNetworkingModule)
#include "tst_NetworkingModule.moc"
