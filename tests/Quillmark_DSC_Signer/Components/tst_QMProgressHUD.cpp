/*
 * Qt Test cases for QMProgressHUD, which forwards show, dismiss, success and progress calls either
 * to the overlay panel from ProgressOverlay::panel() or to RKHUD::shared(). Most forwarded calls
 * act on a later event-loop turn, so each case checks the state right after the call and then
 * waits with QTRY for the queued effect. Every case shares the same process-wide panels:
 * initTestCase shortens their fades, and cleanup dismisses the overlay and waits for it to go
 * after each case. The cases run in declared order, and the first ones rely on nothing having been
 * shown or configured yet.
 */
#include "Bundle.h"
#include "MainQueue.h"
#include "Palette.h"
#include "ProgressOverlay.h"
#include "QMFont.h"
#include "QMProgressHUD.h"
#include "RKHUD.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

// Waits up to 3000 ms until the panel is hidden and its panelView has been taken out of its host,
// and returns false on timeout so the calling QVERIFY fails.
bool waitHidden(RKHUD* panel) {
    return QTest::qWaitFor([panel] { return !panel->isVisible() && !panel->panelView()->parent(); },
                           3000);
}

} // namespace

// The cases run in order: the first ones see the process before anything was shown.
class TestQMProgressHUD : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noActiveWindowShowsNothing();
    void successShowsWithoutWindow();
    void dismissBeforeAnyShowConfiguresPanel();
    void showWithActiveWindowAfterCurrentTurn();
    void showTextEmptyShowsNoText();
    void showWithViewNeedsNoActiveWindow();
    void showThenDismissReachOverlayInOrder();
    void dismissCompletionRunsWhenNothingShown();
    void dismissCompletionRunsOnceWhenSuperseded();
    void dismissCompletionActsAtOnce();
    void overlaySwallowsClicks();
    void successHidesItself();
    void showProgressUsesSharedPanel();
    void cleanup();
};

void TestQMProgressHUD::initTestCase() {
    // Set before any case runs, so every lookup through Bundle resolves against the test bundle
    // directory.
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
    // Fades of 0.05 s on the shared overlay keep the appear and disappear waits in every case well
    // inside their timeouts.
    ProgressOverlay::panel()->setFadeInAnimationDuration(0.05);
    ProgressOverlay::panel()->setFadeOutAnimationDuration(0.05);
}

void TestQMProgressHUD::cleanup() {
    // Runs after each case, so the next case starts with the overlay hidden and detached, as
    // several cases assert at their start.
    ProgressOverlay::dismiss();
    QVERIFY(waitHidden(ProgressOverlay::panel()));
}

void TestQMProgressHUD::noActiveWindowShowsNothing() {
    QVERIFY(!QApplication::activeWindow());
    // With no active window and no view, the call has nowhere to place the overlay; the 50 ms wait
    // gives any queued turn the chance to run before checking.
    QMProgressHUD::show(nullptr, "Loading");
    QTest::qWait(50);
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    // Nothing was scheduled, so the shared instance was never made and the status panel keeps
    // its defaults.
    QVERIFY(!QMProgressHUD::hasSharedInstance());
    // These defaults (corner radius 14, Dark style) are what dismissBeforeAnyShowConfiguresPanel
    // later sees replaced once the shared instance exists.
    QCOMPARE(RKHUD::shared()->cornerRadius(), 14.0);
    QCOMPARE(RKHUD::shared()->defaultStyle(), RKHUD::Style::Dark);
}

void TestQMProgressHUD::successShowsWithoutWindow() {
    // A success message needs no window and does not create the shared instance, yet it still
    // reaches the overlay only on a later turn.
    QMProgressHUD::showSuccess("Signed");
    QVERIFY(!ProgressOverlay::panel()->isVisible()); // queued
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    QCOMPARE(ProgressOverlay::panel()->statusLabel()->text(), QString("Signed"));
    QVERIFY(ProgressOverlay::panel()->checkMarkVisible());
    QVERIFY(!QMProgressHUD::hasSharedInstance());
}

void TestQMProgressHUD::dismissBeforeAnyShowConfiguresPanel() {
    QVERIFY(!QMProgressHUD::hasSharedInstance());
    // A dismiss with nothing shown still creates the shared instance on the next turn, and
    // creating it configures RKHUD::shared() without showing it.
    QMProgressHUD::dismiss();
    QVERIFY(!QMProgressHUD::hasSharedInstance()); // queued
    QTRY_VERIFY(QMProgressHUD::hasSharedInstance());
    RKHUD* shared = RKHUD::shared();
    // Expected configuration: radius 20, Body text size, clear mask, Custom style, the palette's
    // current HUD panel colour, and white at 0.8 alpha for the foreground.
    QCOMPARE(shared->cornerRadius(), 20.0);
    QCOMPARE(shared->font().pixelSize(),
             QMFont::preferredFont(QMFont::TextStyle::Body).pixelSize());
    QCOMPARE(shared->defaultMaskType(), RKHUD::MaskType::Clear);
    QCOMPARE(shared->defaultStyle(), RKHUD::Style::Custom);
    QCOMPARE(shared->hudBackgroundColor(), Palette::hudPanelColor().current());
    QColor text = QColor(Qt::white);
    text.setAlphaF(0.8f);
    QCOMPARE(shared->foregroundColor(), text);
    QVERIFY(!shared->isVisible());
}

void TestQMProgressHUD::showWithActiveWindowAfterCurrentTurn() {
    QWidget window;
    // A 600x640 window gives the numbers checked below: a box centred in 600 points reports x 299,
    // because QRect::center rounds (left + right) / 2 down and right is left + width - 1, and y
    // 288 is 45 % of 640.
    window.resize(600, 640);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    RKHUD* overlay = ProgressOverlay::panel();
    QSignalSpy appeared(overlay, &RKHUD::RKHUDDidAppear);

    // With a null view the overlay goes into the active window, and only on the next turn, so it
    // must not be visible yet.
    QMProgressHUD::show(nullptr, "Loading");
    QVERIFY(!overlay->isVisible());
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(overlay->statusLabel()->text(), QString("Loading"));
    QCOMPARE(overlay->defaultMaskType(), RKHUD::MaskType::Clear);
    QCOMPARE(overlay->defaultStyle(), RKHUD::Style::Dark);
    // A plain show leaves the overlay's progress at -1.
    QCOMPARE(overlay->progress(), -1.0f);
    QVERIFY(appeared.wait(2000));
    // RKHUDDidAppear carries the status text as its first argument.
    QCOMPARE(appeared.first().first().toString(), QString("Loading"));
    // The overlay sits in the active window, its box centred 45 % down.
    QVERIFY(window.isAncestorOf(overlay->panelView()));
    QCOMPARE(overlay->hudView()->geometry().center().x(), 299);
    QVERIFY(qAbs(overlay->hudView()->geometry().center().y() - 288) <= 1);
}

void TestQMProgressHUD::showTextEmptyShowsNoText() {
    QWidget view;
    // An empty string leaves the status label's text null rather than empty, and the box keeps its
    // 124x124 size.
    QMProgressHUD::showText(&view, QString(""));
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    QVERIFY(ProgressOverlay::panel()->statusLabel()->text().isNull());
    QCOMPARE(ProgressOverlay::panel()->hudView()->size(), QSize(124, 124));
}

void TestQMProgressHUD::showWithViewNeedsNoActiveWindow() {
    // The previous case's window has been destroyed, so no window is active here; a given view
    // replaces the need for one.
    QVERIFY(!QApplication::activeWindow());
    QWidget view;
    QMProgressHUD::showLoading(&view, "Working");
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    QCOMPARE(ProgressOverlay::panel()->statusLabel()->text(), QString("Working"));
}

void TestQMProgressHUD::showThenDismissReachOverlayInOrder() {
    QWidget view;
    RKHUD* overlay = ProgressOverlay::panel();
    QStringList order;
    connect(overlay, &RKHUD::RKHUDWillAppear, this, [&] { order << "appear"; });
    connect(overlay, &RKHUD::RKHUDWillDisappear, this, [&] { order << "disappear"; });
    // Both calls are queued, so no signal fires synchronously; they reach the overlay in call
    // order, appear before disappear.
    QMProgressHUD::show(&view, "Loading");
    QMProgressHUD::dismiss();
    QVERIFY(order.isEmpty());
    QTRY_COMPARE(order, (QStringList{"appear", "disappear"}));
    QVERIFY(waitHidden(overlay));
    // Disconnecting stops the lambdas, which capture the local list by reference, from running
    // after this case returns.
    disconnect(overlay, nullptr, this, nullptr);
}

void TestQMProgressHUD::dismissCompletionRunsWhenNothingShown() {
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    int runs = 0;
    // The completion runs exactly once even though nothing was shown; the extra 100 ms wait shows
    // it does not run a second time.
    QMProgressHUD::dismiss([&runs] { ++runs; });
    QTRY_COMPARE(runs, 1);
    QTest::qWait(100);
    QCOMPARE(runs, 1);
}

void TestQMProgressHUD::dismissCompletionRunsOnceWhenSuperseded() {
    // Called on ProgressOverlay directly, show acts at once, unlike the queued QMProgressHUD path.
    ProgressOverlay::show("First");
    QVERIFY(ProgressOverlay::panel()->isVisible());
    int runs = 0;
    ProgressOverlay::dismiss([&runs] { ++runs; });
    QTest::qWait(1); // the hiding starts
    QCoreApplication::processEvents();
    // The second show interrupts the fade-out; the dismiss completion must still run once, and the
    // overlay stays up with the new text.
    ProgressOverlay::show("Second"); // shown again while fading out
    QTRY_COMPARE(runs, 1);
    QTest::qWait(100);
    QCOMPARE(runs, 1);
    QVERIFY(ProgressOverlay::panel()->isVisible());
    QCOMPARE(ProgressOverlay::panel()->statusLabel()->text(), QString("Second"));
}

void TestQMProgressHUD::dismissCompletionActsAtOnce() {
    // Unlike the other operations it does not wait for the queue: it overtakes a queued show.
    QWidget view;
    QStringList order;
    RKHUD* overlay = ProgressOverlay::panel();
    connect(overlay, &RKHUD::RKHUDWillAppear, this, [&] { order << "appear"; });
    connect(overlay, &RKHUD::RKHUDWillDisappear, this, [&] { order << "disappear"; });
    QMProgressHUD::show(&view, "Loading");
    // This dismiss runs synchronously and overtakes the queued show, so "disappear" is already
    // recorded and "appear" follows on the next turn.
    QMProgressHUD::dismiss([&] { order << "completion"; });
    QCOMPARE(order, QStringList{"disappear"});
    QTRY_VERIFY(order.contains("completion"));
    QCOMPARE(order.mid(0, 2), (QStringList{"disappear", "appear"}));
    disconnect(overlay, nullptr, this, nullptr);
}

void TestQMProgressHUD::overlaySwallowsClicks() {
    QWidget window;
    window.resize(600, 640);
    auto* below = new QWidget(&window);
    below->setGeometry(0, 0, 600, 640);
    int clicks = 0;
    // Counts presses that reach the widget beneath; returning false lets every event go on to that
    // widget.
    class Counter : public QObject {
    public:
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) {
                ++*count;
            }
            return false;
        }
    } counter;
    counter.count = &clicks;
    below->installEventFilter(&counter);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // One click before the overlay shows proves the counter works, so the later unchanged count
    // means the overlay took those clicks.
    QTest::mouseClick(below, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(clicks, 1);

    RKHUD* overlay = ProgressOverlay::panel();
    QSignalSpy touches(overlay, &RKHUD::RKHUDDidReceiveTouchEvent);
    QSignalSpy inside(overlay, &RKHUD::RKHUDDidTouchDownInside);
    QMProgressHUD::show(nullptr, "Loading");
    QTRY_VERIFY(overlay->isVisible());
    // Once the overlay shows, the topmost child at (20, 20) is no longer the widget beneath.
    QWidget* top = window.childAt(20, 20);
    QVERIFY(top != below);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&window, QPoint(20, 20)));
    QCOMPARE(clicks, 1);
    // A click outside the box emits RKHUDDidReceiveTouchEvent with the status text but not
    // RKHUDDidTouchDownInside; a click on the box centre emits both.
    QCOMPARE(touches.size(), 1);
    QCOMPARE(touches.first().first().toString(), QString("Loading"));
    QCOMPARE(inside.size(), 0);
    const QPoint boxCentre = overlay->hudView()->geometry().center();
    QWidget* atBox = window.childAt(boxCentre);
    QTest::mouseClick(atBox, Qt::LeftButton, {}, atBox->mapFrom(&window, boxCentre));
    QCOMPARE(touches.size(), 2);
    QCOMPARE(inside.size(), 1);
    QCOMPARE(clicks, 1);
}

void TestQMProgressHUD::successHidesItself() {
    RKHUD* overlay = ProgressOverlay::panel();
    QSignalSpy gone(overlay, &RKHUD::RKHUDDidDisappear);
    // The 0.2 s minimum stays below the computed duration, so the 0.74 interval reflects the
    // text-based formula rather than the floor.
    overlay->setMinimumDismissTimeInterval(0.2);
    ProgressOverlay::showSuccess("Done");
    QTRY_VERIFY(overlay->isVisible());
    QTRY_VERIFY(overlay->hasFadeOutTimer());
    QCOMPARE(overlay->fadeOutTimerInterval(), 0.74); // 0.06 * 4 + 0.5
    QVERIFY(gone.wait(3000));
    QVERIFY(!overlay->isVisible());
    // Restores the overlay's normal minimum so later cases do not inherit 0.2; with it in place,
    // the short text "Done" gets exactly the minimum.
    overlay->setMinimumDismissTimeInterval(ProgressOverlay::kSuccessMinimumDisplay);
    QCOMPARE(overlay->displayDuration("Done"), ProgressOverlay::kSuccessMinimumDisplay);
}

void TestQMProgressHUD::showProgressUsesSharedPanel() {
    RKHUD* shared = RKHUD::shared();
    // A progress value goes to RKHUD::shared() rather than the overlay, again on a later turn.
    QMProgressHUD::showProgress(0.5f, "Half");
    QVERIFY(!shared->isVisible());
    QTRY_VERIFY(shared->isVisible());
    QCOMPARE(shared->progress(), 0.5f);
    QCOMPARE(shared->statusLabel()->text(), QString("Half"));
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    // cleanup only dismisses the overlay, so this case hides the shared panel itself.
    shared->dismiss();
    QVERIFY(waitHidden(shared));
}

QTEST_MAIN(TestQMProgressHUD)
#include "tst_QMProgressHUD.moc"
