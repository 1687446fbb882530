/*
 * Exercises BackgroundActivityScheduler's run loop and AppUpdater's use of it under Qt Test. Each
 * scheduler test builds a scheduler with a short interval and hands schedule() a block that must
 * call its CompletionHandler. It then watches the runCompleted signal to count runs and read their
 * results. The AppUpdater tests first point Bundle's main bundle at a throwaway bundle made by
 * makeBundle, because the updater's activity identifier and its check both depend on that bundle.
 * Timed waits here are upper bounds, so the tests check counts and order rather than exact times.
 */
#include "AppUpdater.h"
#include "BackgroundActivityScheduler.h"
#include "Bundle.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Kestrune;
using Result = BackgroundActivityScheduler::Result;

namespace {

// A main bundle with or without its executable.
void makeBundle(const QString& path, bool withExecutable) {
    // Contents/MacOS is created even when no executable is written, so the two kinds of bundle
    // differ only in whether the executable file exists.
    QDir().mkpath(path + "/Contents/MacOS");
    QFile info(path + "/Contents/Info.plist");
    // QVERIFY in this void helper records the failure and returns from the helper; the calling
    // test is then marked failed.
    QVERIFY(info.open(QIODevice::WriteOnly));
    // The bundle identifier becomes part of the activity identifier checked in
    // updaterArmsDailyActivity, and CFBundleExecutable names the file written below.
    info.write(PropertyList::writeXml(
        QVariantMap{{"CFBundleIdentifier", "org.example.sched"}, {"CFBundleExecutable", "Sched"}}));
    if (withExecutable) {
        QFile exe(path + "/Contents/MacOS/Sched");
        QVERIFY(exe.open(QIODevice::WriteOnly));
        // Only the file's presence matters here; no permissions are set on it.
        exe.write("#!/bin/sh\n");
    }
}

} // namespace

class TestBackgroundActivityScheduler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void repeatsAfterEachCompletion();
    void runsOnceWithoutRepeat();
    void deferredRunIsRetried();
    void secondCompletionIsIgnored();
    void invalidateStopsRuns();
    void updaterArmsDailyActivity();
    void deferredUpdaterRunsNoCheck();
    void scheduledCheckCallbackOrder_data();
    void scheduledCheckCallbackOrder();
};

// Fixes the organization and application names, so the default QSettings used in
// scheduledCheckCallbackOrder write to a store named for this test.
void TestBackgroundActivityScheduler::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_BackgroundActivityScheduler"));
}

void TestBackgroundActivityScheduler::repeatsAfterEachCompletion() {
    BackgroundActivityScheduler scheduler(QStringLiteral("test.repeat"));
    scheduler.setRepeats(true);
    scheduler.setInterval(0.02);
    int runs = 0;
    bool overlapping = false;
    bool inRun = false;
    // The block latches overlapping if a new run starts while inRun is still set, that is, before
    // the previous run's done() has been called.
    scheduler.schedule([&](BackgroundActivityScheduler::CompletionHandler done) {
        overlapping = overlapping || inRun;
        inRun = true;
        ++runs;
        // Complete a little later: no run may start meanwhile.
        QTimer::singleShot(30, &scheduler, [&, done] {
            inRun = false;
            done(Result::finished);
        });
    });
    QSignalSpy completed(&scheduler, &BackgroundActivityScheduler::runCompleted);
    // Three completions show that a new run followed each done() call; 5000 ms only bounds the
    // wait.
    QTRY_VERIFY_WITH_TIMEOUT(completed.size() >= 3, 5000);
    QVERIFY(!overlapping);
    QVERIFY(runs >= 3);
}

void TestBackgroundActivityScheduler::runsOnceWithoutRepeat() {
    BackgroundActivityScheduler scheduler(QStringLiteral("test.once"));
    scheduler.setInterval(0.01);
    int runs = 0;
    scheduler.schedule([&](BackgroundActivityScheduler::CompletionHandler done) {
        ++runs;
        done(Result::finished);
    });
    // The spy is created after schedule() and the block calls done at once, so the test counts on
    // schedule() not running the block before it returns.
    QSignalSpy completed(&scheduler, &BackgroundActivityScheduler::runCompleted);
    QVERIFY(completed.wait(2000));
    // The extra 100 ms is ten times the 10 ms interval, which gives a scheduler that wrongly
    // repeats time to run again before runs is checked.
    QTest::qWait(100);
    QCOMPARE(runs, 1);
}

void TestBackgroundActivityScheduler::deferredRunIsRetried() {
    BackgroundActivityScheduler scheduler(QStringLiteral("test.defer"));
    scheduler.setRepeats(true);
    scheduler.setInterval(0.01);
    scheduler.setDeferDelay(0.01);
    int asked = 0;
    // The policy is asked once per shouldDefer() call: asked 1 and 2 give true and asked 3 gives
    // false, so the block reports deferred, deferred, then finished.
    scheduler.setDeferralPolicy([&] { return ++asked < 3; });
    QList<Result> results;
    connect(&scheduler, &BackgroundActivityScheduler::runCompleted,
            [&](Result r) { results.append(r); });
    scheduler.schedule([&](BackgroundActivityScheduler::CompletionHandler done) {
        // From now on only the defer delay can bring the next run soon.
        scheduler.setInterval(3600);
        done(scheduler.shouldDefer() ? Result::deferred : Result::finished);
    });
    QTRY_VERIFY_WITH_TIMEOUT(results.size() >= 3, 5000);
    QTest::qWait(100);
    // Exactly three results: after finished, the next run is an hour away, so the 100 ms wait must
    // add nothing.
    QCOMPARE(results, (QList<Result>{Result::deferred, Result::deferred, Result::finished}));
}

void TestBackgroundActivityScheduler::secondCompletionIsIgnored() {
    BackgroundActivityScheduler scheduler(QStringLiteral("test.twice"));
    scheduler.setInterval(0.01);
    scheduler.schedule([](BackgroundActivityScheduler::CompletionHandler done) {
        done(Result::finished);
        // The second call carries a different result, so the single captured emission shows which
        // call counted.
        done(Result::deferred);
    });
    QSignalSpy completed(&scheduler, &BackgroundActivityScheduler::runCompleted);
    // Registered before the run can happen, so the scheduler's warning about the second done() is
    // matched against this exact text.
    QTest::ignoreMessage(QtWarningMsg,
                         "background activity completed twice; the second call is ignored");
    QVERIFY(completed.wait(2000));
    QTest::qWait(100);
    QCOMPARE(completed.size(), 1);
    // completed[0][0] is the first emission's only argument, the Result.
    QCOMPARE(completed[0][0].value<Result>(), Result::finished);
}

void TestBackgroundActivityScheduler::invalidateStopsRuns() {
    BackgroundActivityScheduler scheduler(QStringLiteral("test.invalidate"));
    scheduler.setRepeats(true);
    scheduler.setInterval(0.02);
    int runs = 0;
    scheduler.schedule([&](BackgroundActivityScheduler::CompletionHandler done) {
        ++runs;
        done(Result::finished);
    });
    // invalidate() comes right after schedule(), with no event loop turn between them, so it must
    // cancel the first run as well as any repeats.
    scheduler.invalidate();
    // 150 ms spans several 20 ms intervals.
    QTest::qWait(150);
    QCOMPARE(runs, 0);
}

void TestBackgroundActivityScheduler::updaterArmsDailyActivity() {
    QTemporaryDir dir;
    makeBundle(dir.filePath("Main.app"), true);
    Bundle::setMainBundlePath(dir.filePath("Main.app"));
    // 86400 seconds is one day; the test checks that the updater passes its interval to the
    // activity unchanged and makes the activity repeat.
    AppUpdater updater(86400.0, nullptr);
    QCOMPARE(updater.activity()->identifier(), QStringLiteral("AppUpdater.org.example.sched"));
    QVERIFY(updater.activity()->repeats());
    QCOMPARE(updater.activity()->interval(), 86400.0);
}

void TestBackgroundActivityScheduler::deferredUpdaterRunsNoCheck() {
    QTemporaryDir dir;
    // With no executable, a check would fail and call onDownloadFail, so any check that slipped
    // through would raise the callback count.
    makeBundle(dir.filePath("Main.app"), false);
    Bundle::setMainBundlePath(dir.filePath("Main.app"));
    AppUpdater updater(0.01, nullptr);
    // Always deferring, with an hour before any retry, leaves only the first run inside the 2000
    // ms wait.
    updater.activity()->setDeferralPolicy([] { return true; });
    updater.activity()->setDeferDelay(3600);
    int callbacks = 0;
    updater.onDownloadSuccess = [&] { ++callbacks; };
    updater.onDownloadFail = [&](std::exception_ptr) { ++callbacks; };
    QSignalSpy completed(updater.activity(), &BackgroundActivityScheduler::runCompleted);
    QVERIFY(completed.wait(2000));
    QCOMPARE(completed[0][0].value<Result>(), Result::deferred);
    QTest::qWait(100);
    // Neither callback fires, so a deferred run never starts the check.
    QCOMPARE(callbacks, 0);
}

void TestBackgroundActivityScheduler::scheduledCheckCallbackOrder_data() {
    QTest::addColumn<bool>("withExecutable");
    QTest::addColumn<QString>("expectedCallback");
    // Without the main executable the check itself fails; with it the download fails (the
    // address is not HTTPS), which the check drops, so the scheduled check counts as a success.
    QTest::newRow("check fails") << false << "fail:AppUpdater.Error.bundleExecutableURL";
    QTest::newRow("run fails, check succeeds") << true << "success";
}

void TestBackgroundActivityScheduler::scheduledCheckCallbackOrder() {
    QFETCH(bool, withExecutable);
    QFETCH(QString, expectedCallback);
    QTemporaryDir dir;
    makeBundle(dir.filePath("Main.app"), withExecutable);
    Bundle::setMainBundlePath(dir.filePath("Main.app"));
    // The updater downloads from this base address, which is not HTTPS, so the download in the
    // executable row fails.
    QSettings().setValue("Configuration/UpdateArchiveBaseURL", "http://127.0.0.1:9/");

    AppUpdater updater(86400, nullptr);
    QStringList events;
    updater.onDownloadSuccess = [&] { events << QStringLiteral("success"); };
    // Rethrowing is how the stored exception is reached; its message becomes part of the event,
    // such as fail:AppUpdater.Error.bundleExecutableURL.
    updater.onDownloadFail = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            events << QStringLiteral("fail:") + QString::fromUtf8(e.what());
        }
    };
    // Run the updater's own block with a completion handler that records its call: the
    // scheduler's signal is queued, so it would arrive after the callback in any order.
    const BackgroundActivityScheduler::Block block = updater.activity()->block();
    QVERIFY(block);
    // Completion is logged into the same list as the callbacks, so events records their relative
    // call order.
    block([&](Result r) { events << (r == Result::finished ? "finished" : "deferred"); });
    QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 5000);
    QTest::qWait(50);
    // The download callback must come first and finished second in both rows.
    QCOMPARE(events, (QStringList{expectedCallback, QStringLiteral("finished")}));
    QSettings().remove("Configuration/UpdateArchiveBaseURL");
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which provides the event loop that timers and
// queued signals need without a GUI.
QTEST_GUILESS_MAIN(TestBackgroundActivityScheduler)
#include "tst_BackgroundActivityScheduler.moc"
