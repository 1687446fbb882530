#include "KestruneProtocol.h"

#include <QCoreApplication>
#include <QDir>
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
    void loadsWithPrincipalClassAndProtocol();

private:
    QString m_path;
};

void TestKestrunePlugin::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_KestrunePlugin"));
    m_path = QStringLiteral(QM_TEST_BUNDLE_DIR) +
             QStringLiteral("/Contents/PlugIns/Kestrune.bundle/Contents/MacOS/Kestrune.so");
    QVERIFY2(QFile::exists(m_path), qPrintable(m_path));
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
