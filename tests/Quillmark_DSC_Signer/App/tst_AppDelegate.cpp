#include "AppDelegate.h"
#include "Bundle.h"
#include "Configuration.h"
#include "KestruneProtocol.h"
#include "PropertyList.h"
#include "QuillmarkDSCSignerTool.h"
#include "StatusURLRecorder.h"
#include "StdoutCapture.h"
#include "TerminationSignals.h"
#include "UpdaterPluginBinding.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

// Receives the URLs the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

class TestAppDelegate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void launchStartsTheUpdaterOnce();
    void menuHasOnlyTheApplicationAndHelpMenus();
    void checkForUpdatesGoesToThePlugin();
    void supportOpensAMailToTheConfiguredAddress_data();
    void supportOpensAMailToTheConfiguredAddress();
    void quittingReportsCancellationOnlyWhilePending();
    void terminationSignalQuitsThroughTheSameRoad();

private:
    static QList<QAction*> items(QMenu* menu);
    QTemporaryDir m_bundleRoot;
    UrlRecorder m_recorder;
    StatusURLRecorder m_status;
};

QList<QAction*> TestAppDelegate::items(QMenu* menu) {
    QList<QAction*> result;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            result.append(action);
        }
    }
    return result;
}

void TestAppDelegate::initTestCase() {
    // A copy of the built bundle, with the test updater plug-in in its PlugIns folder (or
    // none, for the build of this test without plug-in).
    const QString contents = m_bundleRoot.filePath(QStringLiteral("Test.app/Contents"));
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/Resources/en.lproj")));
    const QString built = QStringLiteral(QM_TEST_BUNDLE_DIR "/Contents");
    QVERIFY(QFile::copy(built + QStringLiteral("/Info.plist"),
                        contents + QStringLiteral("/Info.plist")));
    QVERIFY(QFile::copy(built + QStringLiteral("/Resources/en.lproj/Localizable.strings"),
                        contents + QStringLiteral("/Resources/en.lproj/Localizable.strings")));
#ifndef WITHOUT_PLUGIN
    const QString plugin = contents + QStringLiteral("/PlugIns/Kestrune.bundle/Contents");
    QVERIFY(QDir().mkpath(plugin + QStringLiteral("/MacOS")));
    QFile info(plugin + QStringLiteral("/Info.plist"));
    QVERIFY(info.open(QIODevice::WriteOnly));
    info.write(PropertyList::writeXml(QVariantMap{{"CFBundleExecutable", "Kestrune"}}));
    info.close();
    QVERIFY(
        QFile::copy(QStringLiteral(CONFORMING_PLUGIN), plugin + QStringLiteral("/MacOS/Kestrune")));
#endif
    Bundle::setMainBundlePath(m_bundleRoot.filePath(QStringLiteral("Test.app")));
    // Every module list starts an update check; tests send nothing beyond this machine.
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());

    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_recorder, "open");
}

void TestAppDelegate::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

void TestAppDelegate::launchStartsTheUpdaterOnce() {
    AppDelegate delegate;
    StdoutCapture capture;
    QVERIFY(delegate.didFinishLaunching());
    KestruneProtocol* plugin = UpdaterPluginBinding::updaterPlugin();
    // The plug-in is bound once: later uses get the same instance and print nothing again.
    QCOMPARE(UpdaterPluginBinding::updaterPlugin(), plugin);
    QCOMPARE(capture.text(), QByteArray());
#ifdef WITHOUT_PLUGIN
    QVERIFY(plugin == nullptr);
#else
    QVERIFY(plugin != nullptr);
    QCOMPARE(dynamic_cast<QObject*>(plugin)->property("startUpdaterCalls").toInt(), 1);
#endif
}

void TestAppDelegate::menuHasOnlyTheApplicationAndHelpMenus() {
    AppDelegate delegate;
    QMenuBar bar;
    // Every build applies the same steps.
    delegate.buildMainMenu(&bar);
    delegate.buildMainMenu(&bar);

    QStringList titles;
    QList<QMenu*> menus;
    for (QAction* action : bar.actions()) {
        QVERIFY(action->menu());
        titles.append(action->text());
        menus.append(action->menu());
    }
    QCOMPARE(titles, (QStringList{QStringLiteral("Quillmark DSC Signer"), QStringLiteral("Help")}));

    const QList<QAction*> appItems = items(menus.at(0));
    QCOMPARE(appItems.size(), 3);
    QCOMPARE(appItems.at(0)->menuRole(), QAction::AboutRole);
    QCOMPARE(appItems.at(1)->text(), QStringLiteral("Check for updates"));
    QCOMPARE(appItems.at(2)->menuRole(), QAction::QuitRole);
    QCOMPARE(menus.at(0)->actions().last(), appItems.at(2)); // Quit comes last

    const QList<QAction*> helpItems = menus.at(1)->actions();
    QCOMPARE(helpItems.size(), 1);
    QCOMPARE(helpItems.first()->text(), QStringLiteral("Support"));

    // Nothing reaches the PDF signing form: no item names it and only Quit has a shortcut.
    for (QMenu* menu : menus) {
        for (QAction* action : menu->actions()) {
            QVERIFY(!action->text().contains(QStringLiteral("PDF"), Qt::CaseInsensitive));
            if (action != appItems.at(2)) {
                QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
            }
        }
    }
}

void TestAppDelegate::checkForUpdatesGoesToThePlugin() {
    AppDelegate delegate;
    QMenuBar bar;
    delegate.buildMainMenu(&bar);
    QAction* command = items(bar.actions().first()->menu()).at(1);

    command->trigger();
    command->trigger();
    // Without plug-in nothing happens; with one it gets each press, the command as sender.
    KestruneProtocol* plugin = UpdaterPluginBinding::updaterPlugin();
#ifdef WITHOUT_PLUGIN
    QVERIFY(plugin == nullptr);
#else
    auto* object = dynamic_cast<QObject*>(plugin);
    QCOMPARE(object->property("checkCalls").toInt(), 2);
    QCOMPARE(object->property("lastSender").value<QObject*>(), command);

    delegate.didPressCheckForUpdatesWithSender(nullptr);
    QCOMPARE(object->property("checkCalls").toInt(), 3);
    QVERIFY(object->property("lastSenderWasNull").toBool());
#endif
}

void TestAppDelegate::supportOpensAMailToTheConfiguredAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");

    QTest::newRow("shipped address")
        << QString() << QStringLiteral("mailto:support@quillmark.example");
    QTest::newRow("configured address")
        << QStringLiteral("help@example.org") << QStringLiteral("mailto:help@example.org");
    QTest::newRow("not a URL") << QStringLiteral("help desk@[example") << QString();
}

void TestAppDelegate::supportOpensAMailToTheConfiguredAddress() {
    QFETCH(QString, address);
    QFETCH(QString, opened);
    if (!address.isEmpty()) {
        Configuration::setOverride(QStringLiteral("SupportEmail"), address);
    }

    AppDelegate delegate;
    QMenuBar bar;
    delegate.buildMainMenu(&bar);
    m_recorder.urls.clear();
    bar.actions().last()->menu()->actions().first()->trigger();

    if (opened.isEmpty()) {
        QVERIFY(m_recorder.urls.isEmpty());
    } else {
        QCOMPARE(m_recorder.urls, QList<QUrl>{QUrl(opened)});
    }
    QSettings().remove(QStringLiteral("Configuration/SupportEmail"));
}

void TestAppDelegate::quittingReportsCancellationOnlyWhilePending() {
    QuillmarkDSCSignerTool& tool = QuillmarkDSCSignerTool::shared();
    tool.clearRequests();
    m_status.urls.clear();
    {
        AppDelegate delegate;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        qApp->exec();
        QVERIFY(m_status.urls.isEmpty());
    }

    tool.setSentRequest(SentRequest{QStringLiteral("42")});
    AppDelegate delegate;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    QCOMPARE(m_status.urls, QStringList{QStringLiteral("quillmark://usbSigner?status=cancelled")});

    // Leaving the event loop again does not report twice.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    QCOMPARE(m_status.urls.size(), 1);
    tool.clearRequests();
}

void TestAppDelegate::terminationSignalQuitsThroughTheSameRoad() {
    QuillmarkDSCSignerTool& tool = QuillmarkDSCSignerTool::shared();
    tool.setReceivedRequest(
        ReceivedRequest{QStringLiteral("r"), QStringLiteral("s"), QStringLiteral("a")});
    m_status.urls.clear();

    AppDelegate delegate;
    TerminationSignals signalWatcher;
    int received = 0;
    connect(&signalWatcher, &TerminationSignals::terminationRequested, qApp, [&](int number) {
        received = number;
        QCoreApplication::quit();
    });
    // A watchdog so that a missed signal fails the test instead of hanging it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, &QCoreApplication::quit);
    watchdog.start(5000);
    QTimer::singleShot(0, qApp, [] { ::kill(::getpid(), SIGTERM); });
    qApp->exec();

    QCOMPARE(received, SIGTERM);
    QCOMPARE(m_status.urls, QStringList{QStringLiteral("quillmark://usbSigner?status=cancelled")});
    tool.clearRequests();
}

QTEST_MAIN(TestAppDelegate)
#include "tst_AppDelegate.moc"
