// How a screen runs work on the token: off the window's thread, behind the progress panel,
// every way the work can end brought back as the screens show it, the panel always ended, and
// nothing run for a screen that has gone.

#include "Bundle.h"
#include "PKCS11ValidationError.h"
#include "ProgressOverlay.h"
#include "RKHUDControlView.h"
#include "TokenJob.h"
#include "USBSigningManager.h"
#include "ViewController.h"
#include "Window.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <stdexcept>

namespace {

enum class Ending { Value, TokenError, StdException, ForeignThrow, HandledFailure, ScreenGone };

// A screen in a window in front, as the progress panel shows only over the active window.
struct ShownScreen {
    Window window;
    QPointer<ViewController> screen = new ViewController;

    bool show() {
        window.setRootViewController(screen);
        window.show();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }
};

QMessageBox* alertOn(QWidget* screen) {
    return screen ? screen->findChild<QMessageBox*>(QStringLiteral("alert")) : nullptr;
}

} // namespace

class TestTokenJob : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR)); }
    void everyEndingReachesTheScreen_data();
    void everyEndingReachesTheScreen();
    void keptPanelIsHandedToTheNextStep_data();
    void keptPanelIsHandedToTheNextStep();
    void panelCoversTheScreensWindowWhateverIsInFront();
};

void TestTokenJob::everyEndingReachesTheScreen_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("withFailureHandler");
    QTest::addColumn<QString>("alert"); // empty: none
    QTest::newRow("a value") << Ending::Value << false << QString();
    QTest::newRow("a token error")
        << Ending::TokenError << false << QStringLiteral("USB Token not detected.");
    QTest::newRow("another exception")
        << Ending::StdException << false
        << QStringLiteral("The token request failed unexpectedly (bad slot).");
    QTest::newRow("something that is no exception")
        << Ending::ForeignThrow << false
        << QStringLiteral("The token request failed unexpectedly.");
    QTest::newRow("a failure the screen handles itself")
        << Ending::HandledFailure << true << QString();
    QTest::newRow("the screen goes while the work runs") << Ending::ScreenGone << true << QString();
}

void TestTokenJob::everyEndingReachesTheScreen() {
    QFETCH(Ending, ending);
    QFETCH(bool, withFailureHandler);
    QFETCH(QString, alert);

    ShownScreen shown;
    QVERIFY(shown.show());
    QPointer<ViewController>& screen = shown.screen;

    QSemaphore mayEnd;
    std::atomic<bool> offTheWindowsThread{false};
    std::atomic<bool> onTheTokenPool{false};
    QThread* const guiThread = QThread::currentThread();
    int succeeded = 0;
    int failed = 0;
    bool panelUpAtTheEnd = true;
    std::optional<PKCS11ValidationError::Kind> failedKind;

    TokenJob<int> job{
        .work =
            [&, ending] {
                offTheWindowsThread = QThread::currentThread() != guiThread;
                onTheTokenPool = USBSigningManager::threadPool().activeThreadCount() > 0;
                mayEnd.acquire();
                switch (ending) {
                case Ending::TokenError:
                case Ending::HandledFailure:
                    throw PKCS11ValidationError::noOccupiedSlots();
                case Ending::StdException:
                    throw std::runtime_error("bad slot");
                case Ending::ForeignThrow:
                    throw 7;
                default:
                    return 42;
                }
            },
        .succeeded =
            [&](int value) {
                QCOMPARE(value, 42);
                panelUpAtTheEnd = ProgressOverlay::panel()->isVisible();
                ++succeeded;
            },
    };
    if (withFailureHandler) {
        job.failed = [&](const PKCS11ValidationError& error) {
            panelUpAtTheEnd = ProgressOverlay::panel()->isVisible();
            failedKind = error.kind();
            ++failed;
        };
    }
    runTokenJob(screen.data(), std::move(job));
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());

    if (ending == Ending::ScreenGone) {
        delete screen.data();
    }
    mayEnd.release();
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QVERIFY(offTheWindowsThread);
    QVERIFY(onTheTokenPool);

    // The panel ends, whatever happened.
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    if (alert.isEmpty()) {
        QTest::qWait(100);
        QVERIFY(!alertOn(screen));
    } else {
        QTRY_VERIFY(alertOn(screen));
        QCOMPARE(alertOn(screen)->text(), alert);
    }
    QTRY_COMPARE(succeeded, ending == Ending::Value ? 1 : 0);
    QTRY_COMPARE(failed, ending == Ending::HandledFailure ? 1 : 0);
    if (ending == Ending::HandledFailure) {
        QVERIFY(failedKind == PKCS11ValidationError::Kind::noOccupiedSlots);
    }
    // What the screen does next comes after the panel, never under it.
    if (succeeded + failed > 0) {
        QVERIFY(!panelUpAtTheEnd);
    }
}

void TestTokenJob::keptPanelIsHandedToTheNextStep_data() {
    QTest::addColumn<bool>("screenGoes");
    QTest::newRow("the screen takes the panel over") << false;
    QTest::newRow("the screen has gone: the panel ends") << true;
}

// A road that goes on after the token (a signature posted to the service) keeps the panel up
// for its next step; without a screen to take it over, the panel still ends.
void TestTokenJob::keptPanelIsHandedToTheNextStep() {
    QFETCH(bool, screenGoes);
    ShownScreen shown;
    QVERIFY(shown.show());
    QPointer<ViewController>& screen = shown.screen;

    QSemaphore mayEnd;
    int succeeded = 0;
    bool panelUp = false;
    runTokenJob(screen.data(), TokenJob<int>{
                                   .work =
                                       [&] {
                                           mayEnd.acquire();
                                           return 1;
                                       },
                                   .succeeded =
                                       [&](int) {
                                           panelUp = ProgressOverlay::panel()->isVisible();
                                           ++succeeded;
                                       },
                                   .keepsPanel = true,
                               });
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    if (screenGoes) {
        delete screen.data();
    }
    mayEnd.release();
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    if (screenGoes) {
        QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
        QCOMPARE(succeeded, 0);
        return;
    }
    QTRY_COMPARE(succeeded, 1);
    QVERIFY(panelUp);
    QTest::qWait(100);
    QVERIFY(ProgressOverlay::panel()->isVisible());
    ProgressOverlay::dismiss();
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
}

// A module picked in the file picker starts its probe while the picker is still the active
// window and about to close: the panel must cover the screen's window, not the picker (where it
// would vanish with it, and hand the focus back to the picker's field, leaving the window with
// none).
void TestTokenJob::panelCoversTheScreensWindowWhateverIsInFront() {
    ShownScreen shown;
    auto* opener = new QPushButton(QStringLiteral("Add Token"), shown.screen);
    opener->show();
    QVERIFY(shown.show());
    opener->setFocus();
    QCOMPARE(QApplication::focusWidget(), opener);

    QDialog picker(&shown.window);
    auto* fileName = new QLineEdit(&picker);
    picker.show();
    QApplication::setActiveWindow(&picker);
    QVERIFY(QTest::qWaitForWindowActive(&picker));
    fileName->setFocus();
    QCOMPARE(QApplication::focusWidget(), fileName);

    QSemaphore mayEnd;
    int succeeded = 0;
    runTokenJob(shown.screen.data(), TokenJob<int>{
                                         .work =
                                             [&] {
                                                 mayEnd.acquire();
                                                 return 1;
                                             },
                                         .succeeded = [&](int) { ++succeeded; },
                                     });
    picker.accept();
    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    QCOMPARE(ProgressOverlay::panel()->controlView()->window(), &shown.window);

    mayEnd.release();
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QTRY_VERIFY(!ProgressOverlay::panel()->controlView()->parentWidget());
    QTRY_COMPARE(succeeded, 1);
    // The window's focus is where the user left it, and is there once the window is active.
    QCOMPARE(shown.window.focusWidget(), opener);
    QApplication::setActiveWindow(&shown.window);
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    QTRY_COMPARE(QApplication::focusWidget(), opener);
}

QTEST_MAIN(TestTokenJob)
#include "tst_TokenJob.moc"
