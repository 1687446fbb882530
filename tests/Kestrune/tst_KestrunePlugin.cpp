#include "Bundle.h"
#include "KestruneProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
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

private:
    QString m_path;
};

void TestKestrunePlugin::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_KestrunePlugin"));
    // Found the way the application finds it: through the bundle's executable name.
    m_path = Bundle(QStringLiteral(QM_TEST_BUNDLE_DIR) +
                    QStringLiteral("/Contents/PlugIns/Kestrune.bundle"))
                 .executablePath();
    QVERIFY2(QFile::exists(m_path), qPrintable(m_path));
}

void TestKestrunePlugin::bundleNamesItsParts()
{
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

void TestKestrunePlugin::loadsWithPrincipalClassAndProtocol()
{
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

QTEST_GUILESS_MAIN(TestKestrunePlugin)
#include "tst_KestrunePlugin.moc"
