/*
 * Tests FirstFrame, which holds work given to runAfterFirstFrame until the window named by
 * awaitFirstFrameOf is first exposed. With no awaited window, or one that is already exposed, the
 * work runs inside the call. Otherwise isHolding is true and the queue runs in the order given
 * once the window shows. Work queued by held work goes after the rest. If the window is destroyed,
 * the queue runs during its destruction; if it is never shown, the queue runs within twice
 * holdLimitMs.
 */
#include "FirstFrame.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QWindow>

#include <memory>

// Held work runs after the awaited window's first frame, in order and exactly once; nothing
// is held without a window, and nothing is lost when the window never draws.
class TestFirstFrame : public QObject {
    Q_OBJECT
private slots:
    void withoutAwaitedWindowWorkRunsAtOnce();
    void heldWorkRunsAfterTheFirstFrameInOrderOnce();
    void workGivenByHeldWorkRunsAfterTheRestHeld();
    void windowAlreadyDrawnHoldsNothing();
    void heldWorkStillRunsWhenTheWindowNeverDraws_data();
    void heldWorkStillRunsWhenTheWindowNeverDraws();
};

void TestFirstFrame::withoutAwaitedWindowWorkRunsAtOnce() {
    FirstFrame firstFrame;
    int runs = 0;
    firstFrame.runAfterFirstFrame([&runs] { ++runs; });
    QCOMPARE(runs, 1);
    QVERIFY(!firstFrame.isHolding());
}

void TestFirstFrame::heldWorkRunsAfterTheFirstFrameInOrderOnce() {
    FirstFrame firstFrame;
    QMainWindow window;
    window.resize(200, 100);
    firstFrame.awaitFirstFrameOf(&window);

    QStringList ran;
    bool drawnWhenFirstRan = false;
    firstFrame.runAfterFirstFrame([&] {
        // Recorded inside the first held work, to prove that the window was exposed by the time it
        // ran.
        drawnWhenFirstRan = window.windowHandle() && window.windowHandle()->isExposed();
        ran << QStringLiteral("icon");
    });
    firstFrame.runAfterFirstFrame([&] { ran << QStringLiteral("updater"); });
    // Processing events without showing the window must not release anything.
    QCoreApplication::processEvents();
    QVERIFY(firstFrame.isHolding());
    QCOMPARE(ran, QStringList());

    window.show();
    QTRY_COMPARE(ran, (QStringList{QStringLiteral("icon"), QStringLiteral("updater")}));
    QVERIFY(drawnWhenFirstRan);
    QVERIFY(!firstFrame.isHolding());

    // Later exposes bring nothing back; later work runs at once.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    firstFrame.runAfterFirstFrame([&] { ran << QStringLiteral("check"); });
    QCOMPARE(ran, (QStringList{QStringLiteral("icon"), QStringLiteral("updater"),
                               QStringLiteral("check")}));
}

void TestFirstFrame::workGivenByHeldWorkRunsAfterTheRestHeld() {
    FirstFrame firstFrame;
    QMainWindow window;
    firstFrame.awaitFirstFrameOf(&window);
    QStringList ran;
    firstFrame.runAfterFirstFrame([&] {
        ran << QStringLiteral("first");
        // Given while the queue is running, this must run after second and not inside first.
        firstFrame.runAfterFirstFrame([&] { ran << QStringLiteral("given by first"); });
    });
    firstFrame.runAfterFirstFrame([&] { ran << QStringLiteral("second"); });
    window.show();
    QTRY_COMPARE(ran.size(), 3);
    QCOMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                               QStringLiteral("given by first")}));
}

void TestFirstFrame::windowAlreadyDrawnHoldsNothing() {
    QMainWindow window;
    // The window is exposed before the FirstFrame exists, so nothing is held.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FirstFrame firstFrame;
    firstFrame.awaitFirstFrameOf(&window);
    int runs = 0;
    firstFrame.runAfterFirstFrame([&runs] { ++runs; });
    QCOMPARE(runs, 1);
}

void TestFirstFrame::heldWorkStillRunsWhenTheWindowNeverDraws_data() {
    QTest::addColumn<bool>("destroyWindow");
    QTest::newRow("window closed before it was drawn") << true;
    QTest::newRow("window never shown") << false;
}

void TestFirstFrame::heldWorkStillRunsWhenTheWindowNeverDraws() {
    QFETCH(bool, destroyWindow);
    FirstFrame firstFrame;
    auto window = std::make_unique<QMainWindow>();
    firstFrame.awaitFirstFrameOf(window.get());
    int runs = 0;
    firstFrame.runAfterFirstFrame([&runs] { ++runs; });
    if (destroyWindow) {
        window.reset();
        // Destroying the window releases the work at once, before reset returns.
        QCOMPARE(runs, 1);
    } else {
        // A window that is never shown releases the work after holdLimitMs; twice the limit leaves
        // slack for the timer.
        QTRY_COMPARE_WITH_TIMEOUT(runs, 1, FirstFrame::holdLimitMs * 2);
    }
    QVERIFY(!firstFrame.isHolding());
    // Waiting again shows that the work does not run a second time.
    QTest::qWait(50);
    QCOMPARE(runs, 1);
}

QTEST_MAIN(TestFirstFrame)
#include "tst_FirstFrame.moc"
