#include "Bundle.h"
#include "HttpsTestServer.h"
#include "KestruneProtocol.h"
#include "PropertyList.h"
#include "SlowTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPluginLoader>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

// Loads the built plug-in the way the application does: by path, checking the class name and
// the interface.
class TestKestrunePlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bundleNamesItsParts();
    void init();
    void cleanup();
    void loadsWithPrincipalClassAndProtocol();
    void checkForUpdates_data();
    void checkForUpdates();
    void quitDuringACheck_data();
    void quitDuringACheck();

private:
    // Runs the host application with arguments and TMPDIR=tmp; false when it does not end
    // within timeoutMs.
    bool runHost(const QStringList& arguments, const QString& tmp, int timeoutMs, QProcess* host);

    QString m_path;
    std::unique_ptr<QTemporaryDir> m_hostDir;
    QString m_hostApp;
};

void TestKestrunePlugin::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_KestrunePlugin"));
    // Found the way the application finds it: through the bundle's executable name.
    m_path = Bundle(QStringLiteral(QM_TEST_BUNDLE_DIR) +
                    QStringLiteral("/Contents/PlugIns/Kestrune.bundle"))
                 .executablePath();
    QVERIFY2(QFile::exists(m_path), qPrintable(m_path));
}

void TestKestrunePlugin::bundleNamesItsParts() {
    const Bundle bundle(QStringLiteral(QM_TEST_BUNDLE_DIR) +
                        QStringLiteral("/Contents/PlugIns/Kestrune.bundle"));
    QCOMPARE(bundle.infoValue(QStringLiteral("NSPrincipalClass")).toString(),
             QStringLiteral("Kestrune::Kestrune"));
    const QVariantMap configuration =
        bundle.infoValue(QStringLiteral("KestruneConfiguration")).toMap();
    QVERIFY(configuration.value(QStringLiteral("UpdateArchiveBaseURL"))
                .toString()
                .startsWith(QStringLiteral("https://")));
    // The default tool path is relative to the bundle and names the tool the build made.
    const QString tool = configuration.value(QStringLiteral("CodesignToolPath")).toString();
    QVERIFY(QFileInfo(bundle.bundlePath() + u'/' + tool).isExecutable());
    QVERIFY(configuration.contains(QStringLiteral("CodeSigningTrustStore")));
    QVERIFY(configuration.contains(QStringLiteral("UpdateTrustedCACertificates")));
}

void TestKestrunePlugin::loadsWithPrincipalClassAndProtocol() {
    QPluginLoader loader(m_path);
    QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(),
             QStringLiteral(KestruneProtocol_iid));
    QCOMPARE(loader.metaData().value(QStringLiteral("className")).toString(),
             QStringLiteral("Kestrune"));
    QObject* instance = loader.instance();
    QVERIFY2(instance, qPrintable(loader.errorString()));
    QCOMPARE(QString::fromLatin1(instance->metaObject()->className()),
             QStringLiteral("Kestrune::Kestrune"));
    auto* plugin = qobject_cast<KestruneProtocol*>(instance);
    QVERIFY(plugin);

    // Creating the instance armed the daily activity: one repeating day-long timer.
    const QList<QTimer*> timers = instance->findChildren<QTimer*>();
    QVERIFY(std::any_of(timers.cbegin(), timers.cend(), [](QTimer* timer) {
        return timer->isActive() && timer->interval() == 86400 * 1000;
    }));

    plugin->startUpdater();
    plugin->startUpdater();
    QCOMPARE(instance->findChildren<QTimer*>().size(), timers.size());
}

namespace {

// An archive holding an application folder, enough for the run to reach the code-signing check;
// with infoPlistLink, its Info.plist is a link to there.
QByteArray archiveWithApp(const QString& folder, const QByteArray& infoPlistLink = {}) {
    const QString contents = folder + QStringLiteral("/Quillmark DSC Signer.app/Contents");
    if (!QDir().mkpath(contents)) {
        return {};
    }
    if (!infoPlistLink.isEmpty() &&
        ::symlink(infoPlistLink.constData(),
                  QFile::encodeName(contents + QStringLiteral("/Info.plist")).constData()) != 0) {
        return {};
    }
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-qry"), QStringLiteral("a.zip"),
                                               QStringLiteral("Quillmark DSC Signer.app")});
    zip.waitForFinished();
    QFile file(folder + QStringLiteral("/a.zip"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestKestrunePlugin::init() {
    // An application bundle around the host, with a copy of the built plug-in bundle.
    m_hostDir = std::make_unique<QTemporaryDir>();
    m_hostApp = m_hostDir->filePath(QStringLiteral("Host.app"));
    QVERIFY(QDir().mkpath(m_hostApp + QStringLiteral("/Contents/MacOS")));
    QVERIFY(QDir().mkpath(m_hostApp + QStringLiteral("/Contents/PlugIns")));
    QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_HOST),
                        m_hostApp + QStringLiteral("/Contents/MacOS/Host")));
    QFile info(m_hostApp + QStringLiteral("/Contents/Info.plist"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(PropertyList::writeXml(
        QVariantMap{{"CFBundleIdentifier", "org.example.host"}, {"CFBundleExecutable", "Host"}}));
    info.close();
    QProcess copy;
    copy.start(QStringLiteral("/bin/cp"), {QStringLiteral("-a"),
                                           QStringLiteral(QM_TEST_BUNDLE_DIR) +
                                               QStringLiteral("/Contents/PlugIns/Kestrune.bundle"),
                                           m_hostApp + QStringLiteral("/Contents/PlugIns/")});
    QVERIFY(copy.waitForFinished());
    QCOMPARE(copy.exitCode(), 0);
}

void TestKestrunePlugin::cleanup() {
    QSettings().remove(QStringLiteral("Configuration"));
    m_hostDir.reset();
}

bool TestKestrunePlugin::runHost(const QStringList& arguments, const QString& tmp, int timeoutMs,
                                 QProcess* host) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    host->setProcessEnvironment(environment);
    host->start(m_hostApp + QStringLiteral("/Contents/MacOS/Host"),
                QStringList{QCoreApplication::applicationName()} + arguments);
    if (!host->waitForStarted()) {
        return false;
    }
    // The host runs its own event loop; this one serves its request meanwhile.
    return QTest::qWaitFor([host] { return host->state() == QProcess::NotRunning; }, timeoutMs);
}

void TestKestrunePlugin::checkForUpdates_data() {
    QTest::addColumn<QString>("sender");
    QTest::newRow("the menu command as sender") << "menu";
    QTest::newRow("sender destroyed right after the call") << "gone";
    QTest::newRow("no sender") << "none";
}

void TestKestrunePlugin::checkForUpdates() {
    QFETCH(QString, sender);
    // The archive address and the test CA come from the settings, as a deployment gives them.
    qmtest::HttpsTestServer server;
    QVERIFY(server.listen());
    server.route("GET", "/updates/Quillmark%20DSC%20Signer.zip",
                 qmtest::ScriptedResponse::slow(QByteArray(4096, 'x'), 512, 20));
    QSettings settings;
    settings.setValue(QStringLiteral("Configuration/UpdateArchiveBaseURL"),
                      server.url(QStringLiteral("/updates/")));
    settings.setValue(QStringLiteral("Configuration/UpdateTrustedCACertificates"),
                      server.caCertificatePath());
    settings.sync();

    // Whatever the sender, one call makes one check: one download of the archive in a run
    // folder that comes and goes.
    QTemporaryDir hostTmp;
    QProcess host;
    QVERIFY(runHost({sender}, hostTmp.path(), 25000, &host));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].target, QByteArray("/updates/Quillmark%20DSC%20Signer.zip"));
    // Its run left nothing behind.
    QCOMPARE(QDir(hostTmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestKestrunePlugin::quitDuringACheck_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("while the archive downloads") << "download";
    QTest::newRow("while the code-signing tool runs") << "tool";
    // Reading from it would never return.
    QTest::newRow("with the application's Info.plist a link to /dev/ptmx") << "ptmx";
}

void TestKestrunePlugin::quitDuringACheck() {
    QFETCH(QString, stage);
    const bool slowTool = stage == QLatin1String("tool");
    qmtest::HttpsTestServer server;
    QVERIFY(server.listen());
    QSettings settings;
    settings.setValue(QStringLiteral("Configuration/UpdateArchiveBaseURL"),
                      server.url(QStringLiteral("/updates/")));
    settings.setValue(QStringLiteral("Configuration/UpdateTrustedCACertificates"),
                      server.caCertificatePath());

    QTemporaryDir work;
    // The host quits once this file exists.
    const QString marker = work.filePath(QStringLiteral("quit-now"));
    if (slowTool) {
        const QByteArray archive = archiveWithApp(work.filePath(QStringLiteral("archive")));
        QVERIFY(!archive.isEmpty());
        server.route("GET", "/updates/Quillmark%20DSC%20Signer.zip",
                     qmtest::ScriptedResponse::bytes(archive, "application/zip"));
        const QString tool = work.filePath(QStringLiteral("slow-codesign"));
        QVERIFY(qmtest::SlowTool::write(tool, marker));
        settings.setValue(QStringLiteral("Configuration/CodesignToolPath"), tool);
    } else {
        if (stage == QLatin1String("ptmx")) {
            const QByteArray archive = archiveWithApp(work.filePath(QStringLiteral("archive")),
                                                      QByteArrayLiteral("/dev/ptmx"));
            QVERIFY(!archive.isEmpty());
            server.route("GET", "/updates/Quillmark%20DSC%20Signer.zip",
                         qmtest::ScriptedResponse::bytes(archive, "application/zip"));
        } else {
            // Twenty seconds of download.
            server.route("GET", "/updates/Quillmark%20DSC%20Signer.zip",
                         qmtest::ScriptedResponse::slow(QByteArray(4096, 'x'), 64, 300));
        }
        // The quit comes a moment after the download started (a small archive is unpacked by
        // then).
        connect(&server, &qmtest::HttpsTestServer::requestReceived, &server, [&server, marker] {
            QTimer::singleShot(500, &server, [marker] {
                QFile file(marker);
                file.open(QIODevice::WriteOnly);
            });
        });
    }
    settings.sync();

    QTemporaryDir hostTmp;
    QProcess host;
    QElapsedTimer clock;
    clock.start();
    // The quit waits for nothing: far less than the minute the tool would take.
    const bool ended = runHost({QStringLiteral("none"), marker}, hostTmp.path(), 15000, &host);
    const qint64 toolPid = slowTool ? qmtest::SlowTool::child(marker) : 0;
    const QStringList left =
        QDir(hostTmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (!ended) {
        host.kill();
        host.waitForFinished();
    }
    const bool toolEnded = toolPid == 0 || qmtest::SlowTool::processEnded(toolPid);
    if (!toolEnded) {
        ::kill(pid_t(toolPid), SIGKILL);
    }
    QVERIFY2(ended,
             qPrintable(QStringLiteral("the quit still runs after %1 ms").arg(clock.elapsed())));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
    QCOMPARE(server.requests().size(), 1);
    if (slowTool) {
        QVERIFY(toolPid > 0);
        QVERIFY2(toolEnded, "the tool's child outlived the quit");
    }
    // The run folder went with the quit, download and all.
    QCOMPARE(left, QStringList());
}

QTEST_GUILESS_MAIN(TestKestrunePlugin)
#include "tst_KestrunePlugin.moc"
