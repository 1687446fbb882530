/*
 * Checks the error alert that follows the shared progress overlay. showErrorAlert and
 * dismissProgressOverlay do not show the alert at once: it appears from the event loop, and only
 * after the overlay panel is hidden. Its text is the error's message, or empty for a null error,
 * with a single OK button. If the screen is deleted before then, no alert appears. AlertCounter
 * watches the whole application so it can count alerts even after their screen has gone.
 */
#include "Bundle.h"
#include "ProgressOverlay.h"
#include "QMError.h"
#include "QMProgressHUD.h"
#include "ScreenHelpers.h"
#include "ViewController.h"
#include "Window.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {
// Searches all of the screen's descendants for the object named "alert", and returns null if there
// is none.
QMessageBox* alertOn(QWidget* screen) {
    return screen->findChild<QMessageBox*>(QStringLiteral("alert"));
}

// Counts every message box that appears anywhere in the application.
class AlertCounter : public QObject {
public:
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched)) {
            ++shown;
        }
        // Returns false so the Show event still reaches the message box.
        return false;
    }
};
} // namespace

// The error alert of the token screens: the progress overlay goes first, then the alert.
class TestScreenHelpers : public QObject {
    Q_OBJECT
private slots:
    // Points the bundle at the test bundle before the test functions run.
    void initTestCase() { Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR)); }
    void alertFollowsTheHiddenOverlay_data();
    void alertFollowsTheHiddenOverlay();
    void closedScreenGetsNoAlert();
};

void TestScreenHelpers::alertFollowsTheHiddenOverlay_data() {
    QTest::addColumn<bool>("overlayShown");
    QTest::addColumn<bool>("withError");
    // The rows cover an overlay up or not, and an error or a null one.
    QTest::newRow("after the loading panel") << true << true;
    QTest::newRow("no overlay up") << false << true;
    QTest::newRow("no error") << true << false;
}

void TestScreenHelpers::alertFollowsTheHiddenOverlay() {
    QFETCH(bool, overlayShown);
    QFETCH(bool, withError);

    Window window;
    auto* screen = new ViewController;
    window.setRootViewController(screen);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (overlayShown) {
        QMProgressHUD::show(screen, QStringLiteral("Loading"));
        // Polled, because the shared panel appears from the event loop.
        QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    }

    // Left null in the "no error" row; the alert is still expected, with empty text.
    QMErrorPtr error;
    if (withError) {
        error = QMError::fromError(0, QStringLiteral("USB Token not detected."));
    }
    screen->showErrorAlert(error);
    QVERIFY(!alertOn(screen)); // started from the event loop, not at once

    QTRY_VERIFY(alertOn(screen));
    // By the time the alert exists, the panel is already hidden.
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    QCOMPARE(alertOn(screen)->text(),
             withError ? QStringLiteral("USB Token not detected.") : QString());
    QCOMPARE(alertOn(screen)->buttons().size(), 1);
    QCOMPARE(alertOn(screen)->buttons().first()->text(), QStringLiteral("OK"));
}

void TestScreenHelpers::closedScreenGetsNoAlert() {
    Window window;
    QPointer<ViewController> screen = new ViewController;
    window.setRootViewController(screen);
    window.show();
    QMProgressHUD::show(screen, QStringLiteral("Loading"));
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());

    AlertCounter counter;
    // Installed on qApp so it sees message boxes wherever they are parented.
    qApp->installEventFilter(&counter);
    dismissProgressOverlay(screen, QMError::fromError(0, QStringLiteral("failed")));
    // The screen is deleted right after the dismiss, before the alert could run from the event
    // loop.
    delete screen.data();
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    // Gives the event loop time to run anything still queued before checking that no alert was
    // shown.
    QTest::qWait(100);
    QCOMPARE(counter.shown, 0);

    // The same with the screen still there does show the alert (the counter sees it).
    auto* kept = new ViewController;
    // kept replaces the deleted screen as the window's root.
    window.setRootViewController(kept);
    dismissProgressOverlay(kept, QMError::fromError(0, QStringLiteral("failed")));
    QTRY_COMPARE(counter.shown, 1);
    // Removed before the counter goes out of scope.
    qApp->removeEventFilter(&counter);
}

QTEST_MAIN(TestScreenHelpers)
#include "tst_ScreenHelpers.moc"
