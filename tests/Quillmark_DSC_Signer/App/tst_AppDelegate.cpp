#include "AppDelegate.h"
#include "Bundle.h"
#include "Configuration.h"
#include "FirstFrame.h"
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
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <unistd.h>
#include <vector>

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
    void launchStartsTheUpdaterAfterTheWindowsFirstFrame();
    void menuHasOnlyTheApplicationAndHelpMenus();
    void checkForUpdatesGoesToThePlugin();
    void supportOpensAMailToTheConfiguredAddress_data();
    void supportOpensAMailToTheConfiguredAddress();
    void quittingReportsCancellationOnlyWhilePending();
    void terminationSignalQuitsThroughTheSameRoad();
    void quittingWhileATokenCallHangsEndsTheProcess_data();
    void quittingWhileATokenCallHangsEndsTheProcess();
    void moduleThatHangsInFinalizeLeavesTheWindowAndSignalsWorking();
    void menusAnswerAltAndF10_data();
    void menusAnswerAltAndF10();
    void quitAnswersTheKeyboard();

private:
    static QList<QAction*> items(QMenu* menu);
    // A title as shown: without its mnemonic marker.
    static QString shown(const QString& title);
    QTemporaryDir m_bundleRoot;
    UrlRecorder m_recorder;
    StatusURLRecorder m_status;
};

QString TestAppDelegate::shown(const QString& title) {
    QString text = title;
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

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

void TestAppDelegate::launchStartsTheUpdaterAfterTheWindowsFirstFrame() {
#ifdef WITHOUT_PLUGIN
    QSKIP("needs the test plug-in");
#else
    KestruneProtocol* plugin = UpdaterPluginBinding::updaterPlugin();
    QVERIFY(plugin != nullptr);
    auto starts = [plugin] {
        return dynamic_cast<QObject*>(plugin)->property("startUpdaterCalls").toInt();
    };
    const int before = starts();

    FirstFrame firstFrame;
    QMainWindow window;
    firstFrame.awaitFirstFrameOf(&window);
    AppDelegate delegate(firstFrame);
    QVERIFY(delegate.didFinishLaunching());
    QCoreApplication::processEvents();
    QCOMPARE(starts(), before);

    window.show();
    QTRY_COMPARE(starts(), before + 1);
    // Further frames start nothing more.
    window.update();
    QTest::qWait(100);
    QCOMPARE(starts(), before + 1);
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
        titles.append(shown(action->text()));
        menus.append(action->menu());
        // Each title and item has a mnemonic, so Alt and a letter reach it.
        QVERIFY2(!QKeySequence::mnemonic(action->text()).isEmpty(), qPrintable(action->text()));
        for (QAction* item : action->menu()->actions()) {
            QVERIFY2(item->isSeparator() || !QKeySequence::mnemonic(item->text()).isEmpty(),
                     qPrintable(item->text()));
        }
    }
    QCOMPARE(titles, (QStringList{QStringLiteral("Quillmark DSC Signer"), QStringLiteral("Help")}));

    const QList<QAction*> appItems = items(menus.at(0));
    QCOMPARE(appItems.size(), 3);
    QCOMPARE(appItems.at(0)->menuRole(), QAction::AboutRole);
    QCOMPARE(shown(appItems.at(1)->text()), QStringLiteral("Check for updates"));
    QCOMPARE(appItems.at(2)->menuRole(), QAction::QuitRole);
    QCOMPARE(menus.at(0)->actions().last(), appItems.at(2)); // Quit comes last

    const QList<QAction*> helpItems = menus.at(1)->actions();
    QCOMPARE(helpItems.size(), 1);
    QCOMPARE(shown(helpItems.first()->text()), QStringLiteral("Support"));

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

void TestAppDelegate::menusAnswerAltAndF10_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+H opens Help")
        << int(Qt::Key_H) << int(Qt::AltModifier) << QStringLiteral("helpMenu");
    QTest::newRow("Alt+Q opens the application menu")
        << int(Qt::Key_Q) << int(Qt::AltModifier) << QStringLiteral("applicationMenu");
    QTest::newRow("F10 opens the first menu")
        << int(Qt::Key_F10) << int(Qt::NoModifier) << QStringLiteral("applicationMenu");
}

void TestAppDelegate::menusAnswerAltAndF10() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);
    AppDelegate delegate;
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    delegate.buildMainMenu(window.menuBar());
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    auto* opened = window.menuBar()->findChild<QMenu*>(menu);
    QVERIFY(opened);
    QTRY_VERIFY(opened->isVisible());
    opened->close();
}

void TestAppDelegate::quitAnswersTheKeyboard() {
    AppDelegate delegate;
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    delegate.buildMainMenu(window.menuBar());
    QAction* quit = items(window.menuBar()->actions().first()->menu()).last();
    QCOMPARE(quit->menuRole(), QAction::QuitRole);

    // The platform's keys where it has any; where it has none (as here: the offscreen
    // platform's theme, like qt6ct's, defines no Quit), Ctrl+Q.
    const QList<QKeySequence> platform = QKeySequence::keyBindings(QKeySequence::Quit);
    const QList<QKeySequence> expected =
        platform.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : platform;
    QCOMPARE(quit->shortcuts(), expected);

    // Pressed in the window, the key reaches the item (which is kept from ending the test).
    QObject::disconnect(quit, &QAction::triggered, qApp, nullptr);
    QSignalSpy triggered(quit, &QAction::triggered);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, expected.first());
    QCOMPARE(triggered.size(), 1);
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

namespace {

// One run of the quitting helper and what it printed.
struct HelperRun {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;
};

void startHelper(HelperRun& run, const QStringList& arguments) {
    run.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.process->start(QStringLiteral(QUIT_WHILE_TOKEN_HANGS_HELPER), arguments);
}

bool awaitHanging(HelperRun& run, int timeoutMs) {
    return QTest::qWaitFor(
        [&] { return (run.output += run.process->readAllStandardOutput()).contains("hanging\n"); },
        timeoutMs);
}

// Whether it ended by itself within timeoutMs (it is killed otherwise).
bool awaitEnd(HelperRun& run, int timeoutMs) {
    const bool ended =
        run.process->state() == QProcess::NotRunning || run.process->waitForFinished(timeoutMs);
    run.output += run.process->readAllStandardOutput();
    if (!ended) {
        run.process->kill();
        run.process->waitForFinished();
    }
    return ended;
}

QString describeEnd(const HelperRun& run) {
    return QStringLiteral("%1 %2; output: %3")
        .arg(run.process->exitStatus() == QProcess::CrashExit ? QStringLiteral("signal")
                                                              : QStringLiteral("exit code"))
        .arg(run.process->exitCode())
        .arg(QString::fromUtf8(run.output));
}

} // namespace

void TestAppDelegate::quittingWhileATokenCallHangsEndsTheProcess_data() {
    QTest::addColumn<int>("releaseAfterMs"); // after the quit; never when negative
    QTest::newRow("the call never returns") << -1;
    // A call that returns while the program is on its way out: once the process crashed in
    // about a third of the runs released 7 to 20 ms after the quit, now and then earlier (static
    // objects and libraries went from under the thread still in the module).
    for (const int ms : {0, 2, 5, 7, 10, 15, 20, 30}) {
        QTest::addRow("the call returns %d ms after the quit", ms) << ms;
    }
}

// A module that does not return from C_Login must not keep the program alive once the user
// quits, nor crash it when it returns on the way out; the page still hears that the request was
// cancelled. Each row runs several processes side by side, as one run may be lucky.
void TestAppDelegate::quittingWhileATokenCallHangsEndsTheProcess() {
    QFETCH(int, releaseAfterMs);
    constexpr int kRuns = 4;
    std::vector<HelperRun> runs(kRuns);
    for (HelperRun& run : runs) {
        startHelper(run, {QStringLiteral("login"), QString::number(releaseAfterMs)});
        QVERIFY2(run.process->waitForStarted(), qPrintable(run.process->errorString()));
    }
    for (HelperRun& run : runs) {
        QVERIFY2(awaitHanging(run, 30000), run.output.constData());
    }
    for (HelperRun& run : runs) {
        // It may have ended already, while the output was awaited.
        QVERIFY2(awaitEnd(run, 5000), "the process did not end after quitting");
        QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0,
                 qPrintable(describeEnd(run)));
        QVERIFY2(run.output.contains("quillmark://usbSigner?status=cancelled\n"),
                 run.output.constData());
    }
}

// A second link lets the first module list's token go while its module blocks in C_Finalize:
// the window goes on (it reports the hang from its own event loop), and a termination signal
// still ends the process, without waiting for the module.
void TestAppDelegate::moduleThatHangsInFinalizeLeavesTheWindowAndSignalsWorking() {
    HelperRun run;
    startHelper(run, {QStringLiteral("finalize")});
    QVERIFY2(run.process->waitForStarted(), qPrintable(run.process->errorString()));
    const bool windowWentOn = awaitHanging(run, 20000);
    ::kill(pid_t(run.process->processId()), SIGTERM);
    const bool ended = awaitEnd(run, 10000);
    QVERIFY2(windowWentOn, run.output.constData());
    QVERIFY2(ended, "the process did not end on SIGTERM");
    QVERIFY2(run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0,
             qPrintable(describeEnd(run)));
    QVERIFY2(run.output.contains("quillmark://usbSigner?status=cancelled\n"),
             run.output.constData());
}

QTEST_MAIN(TestAppDelegate)
#include "tst_AppDelegate.moc"
