#include "Bundle.h"
#include "HttpsTestServer.h"
#include "KestruneProtocol.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

// Loads the built plug-in the way the application does: by path, checking the class name and
// the interface.
class TestKestrunePlugin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bundleNamesItsParts();
    void loadsWithPrincipalClassAndProtocol();
    void checkInAnApplicationProcess();

private:
    QString m_path;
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

    // Returns at once, with or without sender; the checks run on their own.
    QObject sender;
    plugin->checkForUpdatesWithSender(&sender);
    plugin->checkForUpdatesWithSender(nullptr);
}

void TestKestrunePlugin::checkInAnApplicationProcess() {
    // An application bundle around the host, with a copy of the built plug-in bundle.
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Host.app"));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/MacOS")));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents/PlugIns")));
    QVERIFY(
        QFile::copy(QStringLiteral(KESTRUNE_HOST), app + QStringLiteral("/Contents/MacOS/Host")));
    QFile info(app + QStringLiteral("/Contents/Info.plist"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(PropertyList::writeXml(
        QVariantMap{{"CFBundleIdentifier", "org.example.host"}, {"CFBundleExecutable", "Host"}}));
    info.close();
    QProcess copy;
    copy.start(QStringLiteral("/bin/cp"), {QStringLiteral("-a"),
                                           QStringLiteral(QM_TEST_BUNDLE_DIR) +
                                               QStringLiteral("/Contents/PlugIns/Kestrune.bundle"),
                                           app + QStringLiteral("/Contents/PlugIns/")});
    QVERIFY(copy.waitForFinished());
    QCOMPARE(copy.exitCode(), 0);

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

    QTemporaryDir hostTmp;
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), hostTmp.path());
    host.setProcessEnvironment(environment);
    host.start(app + QStringLiteral("/Contents/MacOS/Host"), {QCoreApplication::applicationName()});
    QVERIFY(host.waitForStarted());
    // The host runs its own event loop; this one serves its request meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, 25000);
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].target, QByteArray("/updates/Quillmark%20DSC%20Signer.zip"));
    // Its run left nothing behind.
    QCOMPARE(QDir(hostTmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    settings.remove(QStringLiteral("Configuration"));
}

QTEST_GUILESS_MAIN(TestKestrunePlugin)
#include "tst_KestrunePlugin.moc"
