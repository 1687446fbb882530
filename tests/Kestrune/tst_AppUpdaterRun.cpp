#include "AUError.h"
#include "AULog.h"
#include "AppUpdater.h"
#include "Bundle.h"
#include "DownloadStream.h"
#include "HttpsTestServer.h"
#include "PlatformError.h"
#include "Process.h"
#include "PropertyListBytes.h"
#include "SlowTool.h"
#include "TestBundles.h"
#include "TestPki.h"
#include "URLSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kestrune;

namespace {

const QByteArray kArchivePath = "/releases/latest/Quillmark%20DSC%20Signer.zip";

QMutex logMutex;
QStringList logLines;

void captureLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String(Kestrune::lcMain().categoryName())) {
        QMutexLocker lock(&logMutex);
        logLines.append(message);
    }
}

// The save locations the runs reported, in order.
QStringList downloadedLocations() {
    QMutexLocker lock(&logMutex);
    QStringList out;
    static const QRegularExpression pattern(QStringLiteral("notice: AppUpdater downloaded: (.*)$"));
    for (const QString& line : logLines) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch()) {
            out << match.captured(1);
        }
    }
    return out;
}

// The download's progress timer: a repeating half-second timer of the updater.
bool progressTimerRunning(const AppUpdater& updater) {
    const QList<QTimer*> timers = updater.findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    return std::any_of(timers.cbegin(), timers.cend(),
                       [](QTimer* t) { return t->isActive() && t->interval() == 500; });
}

QStringList leftoverRunFolders() {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("AppUpdater-*")}, QDir::Dirs);
}

// Waits for a run and returns what it ended with: empty for success, else the error's text.
QString outcomeOf(QFuture<void> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 20000)) {
        return QStringLiteral("<still running>");
    }
    try {
        future.waitForFinished();
        return {};
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// A session whose stream yields its progress element and then simply ends.
class EndingSession : public URLSession {
public:
    EndingSession()
        : URLSession(Configuration{}) {}
    QSharedPointer<DownloadStream> downloadTask(const URLRequestConvertible&, const QString&,
                                                std::shared_ptr<const URLRequestProxy>) override {
        QSharedPointer<DownloadStream> stream(new DownloadStream);
        QMetaObject::invokeMethod(
            stream.data(),
            [stream] {
                DownloadingState progress;
                stream->yield(progress);
                stream->finish();
            },
            Qt::QueuedConnection);
        return stream;
    }
};

// A session whose one stream yields its progress element and then waits for the test.
class HeldSession : public URLSession {
public:
    HeldSession()
        : URLSession(Configuration{}) {}
    QSharedPointer<DownloadStream> downloadTask(const URLRequestConvertible&, const QString&,
                                                std::shared_ptr<const URLRequestProxy>) override {
        stream.reset(new DownloadStream);
        QMetaObject::invokeMethod(
            stream.data(), [held = stream] { held->yield(DownloadingState{}); },
            Qt::QueuedConnection);
        return stream;
    }
    QSharedPointer<DownloadStream> stream;
};

} // namespace

class TestAppUpdaterRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runs_data();
    void runs();
    void checkDownloadsTheConfiguredArchive();
    void overlappingChecksUseSeparateFolders();
    void streamEndingWithoutFileEndsTheRun();
    void folderGoesOffTheUpdatersThread();
    void plainHttpIsRefused();
    void nameForgingTheSignerIsRefused();
    void endingRunsMidway_data();
    void endingRunsMidway();
    void hostileInfoPlistEndsTheRunClearly_data();
    void hostileInfoPlistEndsTheRunClearly();

private:
    // Builds an archive holding "Quillmark DSC Signer.app" signed as asked. extra adds
    // members: "download.zip", a file named like the download itself; "twice", one member
    // twice over (zip only), which unzip asks before replacing.
    QByteArray makeArchive(const QString& packer, const QString& signer, bool alter,
                           bool withApp = true, const QString& extra = {},
                           const QString& appName = QStringLiteral("Quillmark DSC Signer.app"));

    const qmtest::TestPki* m_pki = nullptr;
    std::unique_ptr<qmtest::HttpsTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAppUpdaterRun::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_AppUpdaterRun"));
    m_pki = &qmtest::TestPki::shared();
    m_server = std::make_unique<qmtest::HttpsTestServer>();
    QVERIFY(m_server->listen());
    qInstallMessageHandler(captureLog);
    AULog::printLog = true;
}

void TestAppUpdaterRun::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    logLines.clear();
    m_server->clearRequests();
    TestBundles::useCodesign(m_pki->rootPemPath());
    QSettings settings;
    settings.setValue(QStringLiteral("Configuration/UpdateTrustedCACertificates"),
                      m_server->caCertificatePath());
    settings.setValue(QStringLiteral("Configuration/UpdateArchiveBaseURL"),
                      m_server->url(QStringLiteral("/releases/latest")));
    // The running application, sealed by the usual signer.
    const QString installed = m_dir->filePath(QStringLiteral("Installed/Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(installed, QStringLiteral("1.0")));
    QCOMPARE(TestBundles::sign(installed, m_pki->signerDigitalSignature(), *m_pki), QString());
    Bundle::setMainBundlePath(installed);
}

void TestAppUpdaterRun::cleanup() {
    QSettings().remove(QStringLiteral("Configuration"));
    m_dir.reset();
}

QByteArray TestAppUpdaterRun::makeArchive(const QString& packer, const QString& signer, bool alter,
                                          bool withApp, const QString& extra,
                                          const QString& appName) {
    QTemporaryDir source;
    const QString name = withApp ? appName : QStringLiteral("Quillmark DSC Signer");
    const QString app = source.filePath(name);
    if (!TestBundles::makeApp(app, QStringLiteral("2.0"))) {
        return {};
    }
    if (signer == QLatin1String("same")) {
        TestBundles::sign(app, m_pki->signerDigitalSignature(), *m_pki);
    } else if (signer == QLatin1String("other")) {
        TestBundles::sign(app, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki);
    }
    if (alter) {
        QFile file(app + QStringLiteral("/Contents/Resources/version.txt"));
        file.open(QIODevice::Append);
        file.write("-patched");
    }
    const QString archive =
        source.filePath(packer == QLatin1String("zip") ? QStringLiteral("archive.zip")
                                                       : QStringLiteral("archive.tar.gz"));
    QStringList members{name};
    const QStringList extras =
        extra == QLatin1String("twice")
            ? QStringList{QStringLiteral("twice-1"), QStringLiteral("twice-2")}
        : extra.isEmpty() ? QStringList{}
                          : QStringList{extra};
    for (const QString& member : extras) {
        QFile inner(source.filePath(member));
        inner.open(QIODevice::WriteOnly);
        inner.write("not the archive");
        inner.close();
        members << member;
    }
    QProcess pack;
    pack.setWorkingDirectory(source.path());
    if (packer == QLatin1String("zip")) {
        pack.start(QStringLiteral("/usr/bin/zip"),
                   QStringList{QStringLiteral("-qry"), archive} + members);
    } else {
        pack.start(QStringLiteral("/usr/bin/tar"),
                   QStringList{QStringLiteral("czf"), archive} + members);
    }
    pack.waitForFinished();
    QFile file(archive);
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The same length, so the archive stays whole: its two entries now share one name.
    return extra == QLatin1String("twice") ? bytes.replace("twice-2", "twice-1") : bytes;
}

void TestAppUpdaterRun::runs_data() {
    QTest::addColumn<QString>("packer");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("alter");
    QTest::addColumn<bool>("withApp");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outcome"); // empty: success; else the start of the error text

    QTest::newRow("zip, same signer") << "zip"
                                      << "same" << false << true << "" << 200 << "";
    QTest::newRow("tar, same signer") << "tar"
                                      << "same" << false << true << "" << 200 << "";
    QTest::newRow("other signer") << "zip"
                                  << "other" << false << true << "" << 200
                                  << "AppUpdater.Error.codeSigningIdentity";
    QTest::newRow("unsigned") << "zip"
                              << "none" << false << true << "" << 200
                              << "Failed executing: `\"" + TestBundles::codesignTool();
    QTest::newRow("altered after signing") << "tar"
                                           << "same" << true << true << "" << 200
                                           << "Failed executing: `\"" + TestBundles::codesignTool();
    QTest::newRow("no .app directory")
        << "zip"
        << "same" << false << false << "" << 200 << "AppUpdater.Error.unzipFailed";
    QTest::newRow("404 page saved as the archive")
        << "page"
        << "none" << false << true << "" << 404 << "Failed executing: `/usr/bin/unzip ";
    // It unpacks into a folder of its own, beside the download, which it cannot replace.
    QTest::newRow("archive holding its own download.zip")
        << "zip"
        << "same" << false << true << "download.zip" << 200 << "";
    // unzip asks whether to replace the first; an empty input answers "none" at once.
    QTest::newRow("archive holding one member twice")
        << "zip"
        << "same" << false << true << "twice" << 200 << "Failed executing: `/usr/bin/unzip ";
}

void TestAppUpdaterRun::runs() {
    QFETCH(QString, packer);
    QFETCH(QString, signer);
    QFETCH(bool, alter);
    QFETCH(bool, withApp);
    QFETCH(QString, extra);
    QFETCH(int, status);
    QFETCH(QString, outcome);
    const QByteArray body = packer == QLatin1String("page")
                                ? QByteArray("<html><body>Not Found</body></html>")
                                : makeArchive(packer, signer, alter, withApp, extra);
    QVERIFY(!body.isEmpty());
    m_server->route("GET", "/asset",
                    qmtest::ScriptedResponse::bytes(body, "application/zip", status));

    AppUpdater updater(86400, nullptr);
    const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                             QUrl(m_server->url(QStringLiteral("/asset"))),
                             packer == QLatin1String("tar") ? ContentType::tar : ContentType::zip};
    const QString result = outcomeOf(updater.update(asset));
    if (outcome.isEmpty()) {
        QCOMPARE(result, QString());
        QVERIFY(logLines.filter(QStringLiteral("notice: AppUpdater validated")).size() == 1);
    } else {
        QVERIFY2(result.startsWith(outcome), qPrintable(result));
    }
    // Whatever the outcome, the run's folder with its download and unpacked application is gone.
    const QStringList locations = downloadedLocations();
    QCOMPARE(locations.size(), 1);
    QVERIFY(locations[0].endsWith(QStringLiteral("/download.zip")));
    QVERIFY(!QFileInfo::exists(QFileInfo(locations[0]).absolutePath()));
    QCOMPARE(leftoverRunFolders(), QStringList());
    // A finished download stops the progress timer.
    QVERIFY(!progressTimerRunning(updater));
    // The running application is untouched: the check installs nothing.
    QCOMPARE(updater.downloadedAppBundle().has_value(), false);
    QCOMPARE(updater.state().kind(), UpdateState::Kind::none);
}

void TestAppUpdaterRun::checkDownloadsTheConfiguredArchive() {
    m_server->route(
        "GET", kArchivePath,
        qmtest::ScriptedResponse::bytes(makeArchive("zip", "same", false), "application/zip"));
    AppUpdater updater(86400, nullptr);
    QStringList events;
    updater.check([&] { events << QStringLiteral("success"); },
                  [&](std::exception_ptr) { events << QStringLiteral("fail"); });
    QVERIFY(events.isEmpty()); // returns at once
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{QStringLiteral("success")}, 20000);
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests()[0].target, kArchivePath);
    QCOMPARE(logLines.filter(QStringLiteral("notice: AppUpdater validated")).size(), 1);
    QCOMPARE(leftoverRunFolders(), QStringList());

    // A failing run is dropped: the check still succeeds.
    m_server->route("GET", kArchivePath, qmtest::ScriptedResponse::close());
    events.clear();
    updater.check([&] { events << QStringLiteral("success"); },
                  [&](std::exception_ptr) { events << QStringLiteral("fail"); });
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{QStringLiteral("success")}, 20000);
    QCOMPARE(leftoverRunFolders(), QStringList());
}

void TestAppUpdaterRun::overlappingChecksUseSeparateFolders() {
    // Slow enough that the second check starts while the first is still downloading.
    m_server->route("GET", kArchivePath,
                    qmtest::ScriptedResponse::slow(makeArchive("zip", "same", false), 512, 20));
    AppUpdater updater(86400, nullptr);
    QFuture<void> first = updater.checkThrowing();
    QFuture<void> second = updater.checkThrowing();
    QCOMPARE(outcomeOf(first), QString());
    QCOMPARE(outcomeOf(second), QString());
    QCOMPARE(m_server->requests().size(), 2);
    const QStringList locations = downloadedLocations();
    QCOMPARE(locations.size(), 2);
    QVERIFY(QFileInfo(locations[0]).absolutePath() != QFileInfo(locations[1]).absolutePath());
    QCOMPARE(logLines.filter(QStringLiteral("notice: AppUpdater validated")).size(), 2);
    QCOMPARE(leftoverRunFolders(), QStringList());
}

void TestAppUpdaterRun::streamEndingWithoutFileEndsTheRun() {
    AppUpdater updater(86400, nullptr);
    updater.setSession(new EndingSession);
    const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                             QUrl(QStringLiteral("https://downloads.invalid/a.zip")),
                             ContentType::zip};
    QCOMPARE(outcomeOf(updater.update(asset)), QString());
    QVERIFY(downloadedLocations().isEmpty());
    // Nothing finished the download, so its progress timer goes on until the next one.
    QVERIFY(progressTimerRunning(updater));
    QCOMPARE(leftoverRunFolders(), QStringList());
}

void TestAppUpdaterRun::folderGoesOffTheUpdatersThread() {
    // Removing what an archive left can take seconds; the updater's thread is the window's.
    AppUpdater updater(86400, nullptr);
    auto* session = new HeldSession;
    updater.setSession(session);
    const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                             QUrl(QStringLiteral("https://downloads.invalid/a.zip")),
                             ContentType::zip};
    QFuture<void> run = updater.update(asset);
    QTRY_VERIFY(session->stream);
    QCOMPARE(leftoverRunFolders().size(), 1);

    // Every thread of the pool is held, so a removal handed to it waits there.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    auto started = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    const auto letGo = qScopeGuard([release, threads] { release->release(threads); });
    for (int i = 0; i < threads; ++i) {
        pool->start([started, release] {
            started->release();
            release->acquire();
        });
    }
    QVERIFY(started->tryAcquire(threads, 20000));

    session->stream->finish(); // the run ends, normally
    // This thread has set the folder aside and goes on, while the folder waits for its
    // removal; the run is not over until the folder is gone.
    QTRY_VERIFY(leftoverRunFolders().value(0).endsWith(QStringLiteral("-removing")));
    QCOMPARE(leftoverRunFolders().size(), 1);
    QVERIFY(!run.isFinished());

    release->release(threads);
    QCOMPARE(outcomeOf(run), QString());
    QCOMPARE(leftoverRunFolders(), QStringList());
}

void TestAppUpdaterRun::plainHttpIsRefused() {
    AppUpdater updater(86400, nullptr);
    const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                             QUrl(QStringLiteral("http://127.0.0.1:9/a.zip")), ContentType::zip};
    const QString result = outcomeOf(updater.update(asset));
    QVERIFY2(result.contains(QStringLiteral("not an HTTPS address")), qPrintable(result));
    QCOMPARE(leftoverRunFolders(), QStringList());
}

void TestAppUpdaterRun::nameForgingTheSignerIsRefused() {
    // Another identity of the same trust store signs an application whose folder name puts the
    // running application's signer on a line of its own in the code-signing tool's report.
    const QString forged = QStringLiteral("X\nAuthority=") +
                           m_pki->signerDigitalSignature().commonName + QStringLiteral("\nY.app");
    const QByteArray body =
        makeArchive(QStringLiteral("tar"), QStringLiteral("other"), false, true, QString(), forged);
    QVERIFY(!body.isEmpty());
    m_server->route("GET", "/asset", qmtest::ScriptedResponse::bytes(body, "application/x-gzip"));
    AppUpdater updater(86400, nullptr);
    const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                             QUrl(m_server->url(QStringLiteral("/asset"))), ContentType::tar};
    const QString result = outcomeOf(updater.update(asset));
    QVERIFY2(result.contains(QStringLiteral("control characters")), qPrintable(result));
    QVERIFY(logLines.filter(QStringLiteral("notice: AppUpdater validated")).isEmpty());
    QCOMPARE(leftoverRunFolders(), QStringList());
}

void TestAppUpdaterRun::endingRunsMidway_data() {
    QTest::addColumn<bool>("slowTool"); // else a download that never ends
    QTest::addColumn<bool>("destroy");  // else the quit's endRuns()
    QTest::newRow("quit while downloading") << false << false;
    QTest::newRow("quit while the code-signing tool runs") << true << false;
    QTest::newRow("updater destroyed while the tool runs") << true << true;
}

void TestAppUpdaterRun::endingRunsMidway() {
    QFETCH(bool, slowTool);
    QFETCH(bool, destroy);
    const QString marker = m_dir->filePath(QStringLiteral("tool-child"));
    if (slowTool) {
        m_server->route(
            "GET", "/asset",
            qmtest::ScriptedResponse::bytes(makeArchive("zip", "same", false), "application/zip"));
        const QString tool = m_dir->filePath(QStringLiteral("slow-codesign"));
        QVERIFY(qmtest::SlowTool::write(tool, marker));
        TestBundles::useCodesign(m_pki->rootPemPath(), tool);
    } else {
        m_server->route("GET", "/asset", qmtest::ScriptedResponse::stall());
    }

    auto updater = std::make_unique<AppUpdater>(86400, nullptr);
    const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"),
                             QUrl(m_server->url(QStringLiteral("/asset"))), ContentType::zip};
    QFuture<void> run = updater->update(asset);
    if (slowTool) {
        QTRY_VERIFY_WITH_TIMEOUT(qmtest::SlowTool::child(marker) > 0, 10000);
    } else {
        QVERIFY(m_server->waitForRequests(1));
    }
    QCOMPARE(leftoverRunFolders().size(), 1);

    QElapsedTimer clock;
    clock.start();
    if (destroy) {
        updater.reset();
    } else {
        updater->endRuns();
    }
    // At once, with no event loop needed: a quitting application runs none.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(run.isFinished());
    QCOMPARE(outcomeOf(run), AUError(AUError::Kind::cancelled).errorDescription());
    QCOMPARE(leftoverRunFolders(), QStringList());
    if (slowTool) {
        QTRY_VERIFY_WITH_TIMEOUT(qmtest::SlowTool::processEnded(qmtest::SlowTool::child(marker)),
                                 5000);
    }
}

void TestAppUpdaterRun::hostileInfoPlistEndsTheRunClearly_data() {
    QTest::addColumn<QString>("packer");
    QTest::addColumn<QString>("shape");
    QTest::newRow("zip, nested 30 000 arrays deep") << "zip"
                                                    << "deep";
    QTest::newRow("tar, nested 30 000 arrays deep") << "tar"
                                                    << "deep";
    QTest::newRow("zip, a link to /dev/zero") << "zip"
                                              << "zero";
    QTest::newRow("tar, a link to /dev/zero") << "tar"
                                              << "zero";
    QTest::newRow("zip, a link to /dev/ptmx") << "zip"
                                              << "ptmx";
    QTest::newRow("tar, a FIFO") << "tar"
                                 << "fifo";
}

// An archive of a few hundred bytes holding nothing but the application's Info.plist, built to
// crash the parser, fill memory or block the read for ever. The run must end with the seal's
// refusal: nothing of the download is read before its seal holds. It runs in a process of its
// own, so that a crash or a hang fails the test and leaves it standing.
void TestAppUpdaterRun::hostileInfoPlistEndsTheRunClearly() {
    QFETCH(QString, packer);
    QFETCH(QString, shape);
    QTemporaryDir source;
    const QString app = QStringLiteral("Quillmark DSC Signer.app");
    QVERIFY(QDir().mkpath(source.filePath(app + QStringLiteral("/Contents"))));
    const QByteArray plist =
        QFile::encodeName(source.filePath(app + QStringLiteral("/Contents/Info.plist")));
    if (shape == QLatin1String("deep")) {
        QFile file(QString::fromUtf8(plist));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(qmtest::PropertyListBytes::nestedArrays(30000, false));
    } else if (shape == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(plist.constData(), 0600), 0);
    } else {
        const char* target = shape == QLatin1String("zero") ? "/dev/zero" : "/dev/ptmx";
        QCOMPARE(::symlink(target, plist.constData()), 0);
    }
    const QString archive = source.filePath(QStringLiteral("archive.") + packer);
    QProcess pack;
    pack.setWorkingDirectory(source.path());
    if (packer == QLatin1String("zip")) {
        // -y keeps the link a link.
        pack.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-qry"), archive, app});
    } else {
        pack.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("cf"), archive, app});
    }
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);

    // The child's own settings point it at the built code-signing tool and the test PKI.
    QTemporaryDir home;
    const QString tmp = home.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    {
        QSettings childSettings(
            home.filePath(QStringLiteral("config/QuillmarkTests/UpdaterChild.conf")),
            QSettings::IniFormat);
        childSettings.setValue(QStringLiteral("Configuration/CodesignToolPath"),
                               TestBundles::codesignTool());
        childSettings.setValue(QStringLiteral("Configuration/CodeSigningTrustStore"),
                               m_pki->rootPemPath());
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    child.setProcessEnvironment(environment);
#if !defined(__SANITIZE_ADDRESS__)
    // Should memory grow without end, it stops here rather than take the machine's.
    child.setChildProcessModifier([] {
        const struct rlimit limit {rlim_t(2) << 30, rlim_t(2) << 30};
        ::setrlimit(RLIMIT_AS, &limit);
    });
#endif
    child.start(QStringLiteral(UPDATER_CHILD),
                {QStringLiteral("run"), archive, packer, Bundle::main().bundlePath()});
    // A bound on a correct run, far above what it takes: a hang fails here.
    const bool ended = child.waitForFinished(30000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    QVERIFY2(ended, "the run did not end");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("the run crashed: ") + output));
    QCOMPARE(child.exitCode(), 0);
    // The code-signing tool refused the downloaded application.
    QVERIFY2(output.startsWith(QStringLiteral("Failed executing: `\"") +
                               TestBundles::codesignTool() + QStringLiteral("\" -dvvv ")) &&
                 output.contains(QStringLiteral("/AppUpdater-")),
             qPrintable(output));
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestAppUpdaterRun)
#include "tst_AppUpdaterRun.moc"
