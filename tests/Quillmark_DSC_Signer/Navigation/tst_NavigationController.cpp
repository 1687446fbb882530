/*
 * Drives NavigationController and Window as the program uses them. It checks that the bar title,
 * the back button and the right button track the top screen, that popped screens and replaced
 * stacks are deleted, and how the back keys move focus. It also covers the alert a screen shows.
 * RecordingScreen counts its lifecycle calls so the tests can see when screens load and appear.
 * The focus tests first go through showActive, because focus only lands in an active window.
 */
#include "Bundle.h"
#include "NavigationController.h"
#include "ViewController.h"
#include "Window.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Sets its title in viewDidLoad rather than in the constructor, so the tests show that a title set
// at load reaches the bar.
class RecordingScreen : public ViewController {
public:
    explicit RecordingScreen(const QString& title)
        : m_initialTitle(title) {}
    // Public counters that the test functions read directly.
    int loads = 0;
    int appearances = 0;

protected:
    void viewDidLoad() override {
        ++loads;
        setTitle(m_initialTitle);
    }
    void viewWillAppear() override { ++appearances; }

private:
    QString m_initialTitle;
};

// Puts nav at the root of window and brings the window to the front, as the program shows it.
bool showActive(Window& window, NavigationController* nav) {
    window.setRootViewController(nav);
    window.resize(600, 640);
    window.show();
    QApplication::setActiveWindow(&window);
    // Fails if the window does not become active within QTest's default wait; callers QVERIFY the
    // result.
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

class TestNavigationController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR)); }
    void rootScreenLoadsOnceAndShowsItsTitle();
    void pushAndBack();
    void barButtonFollowsTheTopScreen();
    void replacingTheWindowRootReleasesTheOldStack();
    void alertHasOneOkButtonAndRunsItsHandler();
    void keysGoBackLikeTheBackButton_data();
    void keysGoBackLikeTheBackButton();
    void goingBackReturnsToTheOpener_data();
    void goingBackReturnsToTheOpener();
};

void TestNavigationController::rootScreenLoadsOnceAndShowsItsTitle() {
    auto* root = new RecordingScreen(QStringLiteral("Home"));
    NavigationController nav(root);
    // Constructing the controller loads the root and makes it appear once, without any show()
    // call.
    QCOMPARE(root->loads, 1);
    QCOMPARE(root->appearances, 1);
    QCOMPARE(root->navigationController(), &nav);
    QCOMPARE(nav.barTitle(), QStringLiteral("Home"));
    QVERIFY(nav.backButton()->isHidden());

    // A title changed after load still updates the bar.
    root->setTitle(QStringLiteral("Renamed"));
    QCOMPARE(nav.barTitle(), QStringLiteral("Renamed"));
}

void TestNavigationController::pushAndBack() {
    auto* root = new RecordingScreen(QStringLiteral("Modules"));
    NavigationController nav(root);
    nav.resize(600, 640);
    nav.show();

    // Held in a QPointer so the test can see when the popped screen has been deleted.
    QPointer<RecordingScreen> second = new RecordingScreen(QStringLiteral("Certificates"));
    nav.pushViewController(second);
    QCOMPARE(nav.topViewController(), second.data());
    QCOMPARE(nav.viewControllers().size(), 2);
    QCOMPARE(nav.barTitle(), QStringLiteral("Certificates"));
    QVERIFY(!nav.backButton()->isHidden());
    // The back button names the screen it returns to.
    QVERIFY(nav.backButton()->text().contains(QStringLiteral("Modules")));
    QVERIFY(second->isVisible());
    QVERIFY(!root->isVisible());

    QTest::mouseClick(nav.backButton(), Qt::LeftButton);
    QCOMPARE(nav.topViewController(), root);
    QCOMPARE(nav.barTitle(), QStringLiteral("Modules"));
    // Two appearances: one when the controller was built and one on return to the top.
    QCOMPARE(root->appearances, 2);
    QVERIFY(nav.backButton()->isHidden());
    // Polled, because the popped screen may be deleted later from the event loop.
    QTRY_VERIFY(second.isNull());

    // The root is never popped.
    QVERIFY(!nav.popViewController());
    QCOMPARE(nav.viewControllers().size(), 1);
}

void TestNavigationController::barButtonFollowsTheTopScreen() {
    auto* root = new RecordingScreen(QStringLiteral("Modules"));
    NavigationController nav(root);
    nav.show();
    // The right button is hidden while the top screen has no item.
    QVERIFY(nav.rightButton()->isHidden());

    int triggered = 0;
    auto* add = new QAction(QStringLiteral("Add Token"));
    connect(add, &QAction::triggered, this, [&] { ++triggered; });
    // Setting an item on the top screen shows the button with the action's text, and one click
    // triggers the action once.
    root->setRightBarButtonItem(add);
    QVERIFY(!nav.rightButton()->isHidden());
    QCOMPARE(nav.rightButton()->text(), QStringLiteral("Add Token"));
    QTest::mouseClick(nav.rightButton(), Qt::LeftButton);
    QCOMPARE(triggered, 1);

    // A pushed screen without an item hides the button, and popping brings back the root's.
    nav.pushViewController(new RecordingScreen(QStringLiteral("Certificates")));
    QVERIFY(nav.rightButton()->isHidden());
    nav.popViewController();
    QVERIFY(!nav.rightButton()->isHidden());
}

void TestNavigationController::replacingTheWindowRootReleasesTheOldStack() {
    Window window;
    QPointer<RecordingScreen> first = new RecordingScreen(QStringLiteral("First"));
    QPointer<NavigationController> firstNav = new NavigationController(first);
    window.setRootViewController(firstNav);
    // The window's root controller is its central widget.
    QCOMPARE(window.centralWidget(), firstNav.data());

    auto* secondNav = new NavigationController(new RecordingScreen(QStringLiteral("Second")));
    window.setRootViewController(secondNav);
    QCOMPARE(window.rootViewController(), secondNav);
    QCOMPARE(window.centralWidget(), secondNav);
    // Polled, because the old stack may be deleted from the event loop; its root screen goes with
    // it.
    QTRY_VERIFY(firstNav.isNull());
    QVERIFY(first.isNull());
}

void TestNavigationController::keysGoBackLikeTheBackButton_data() {
    // The key and its modifiers are stored as ints and cast back to Qt::Key and
    // Qt::KeyboardModifiers when used.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier);
}

void TestNavigationController::keysGoBackLikeTheBackButton() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Window window;
    auto* root = new RecordingScreen(QStringLiteral("Modules"));
    auto* rootButton = new QPushButton(QStringLiteral("Login"), root);
    auto* nav = new NavigationController(root);
    QVERIFY(showActive(window, nav));

    // At the root there is nowhere to go back to.
    rootButton->setFocus();
    // With only the root on the stack the key does nothing, and the stack keeps its one screen.
    QTest::keyClick(rootButton, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(nav->viewControllers().size(), 1);

    // On a pushed screen the keys go back, and the focus moves on into the screen that shows.
    QPointer<RecordingScreen> second = new RecordingScreen(QStringLiteral("Certificates"));
    auto* sign = new QPushButton(QStringLiteral("Sign"), second);
    nav->pushViewController(second);
    // After the push, focus moves to the pushed screen's button without the test setting it.
    QTRY_COMPARE(QApplication::focusWidget(), sign);
    QTest::keyClick(sign, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(nav->topViewController(), root);
    QTRY_VERIFY(second.isNull());
    // Going back returns focus to rootButton, which held it before the push.
    QTRY_COMPARE(QApplication::focusWidget(), rootButton);

    // Focus lost on the way (a card over the window closed and took it along) also goes on
    // into the screen that comes.
    auto* card = new QLineEdit(&window);
    card->show();
    card->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), card);
    // Deleting the focused card leaves no focus widget. The push below must still give focus to
    // signAgain.
    delete card;
    QPointer<RecordingScreen> fourth = new RecordingScreen(QStringLiteral("Certificates"));
    auto* signAgain = new QPushButton(QStringLiteral("Sign"), fourth);
    nav->pushViewController(fourth);
    QTRY_COMPARE(QApplication::focusWidget(), signAgain);
    // Back to the root, so the sheet below is pushed over it.
    nav->popViewController();

    // A screen's own left button (a sheet's Cancel) takes the keys' place with the back
    // button's: Escape is then the sheet's, not the stack's.
    auto* third = new RecordingScreen(QStringLiteral("Sheet"));
    third->setLeftBarButtonItem(new QAction(QStringLiteral("Cancel")));
    auto* done = new QPushButton(QStringLiteral("Done"), third);
    nav->pushViewController(third);
    QTRY_COMPARE(QApplication::focusWidget(), done);
    QTest::keyClick(done, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The Cancel action has no handler, so the sheet stays on top.
    QCOMPARE(nav->topViewController(), third);
}

// Back is how the test goes back; Meanwhile is what happens between the push and going back.
enum class Back { Escape, AltLeft, BackButton };
enum class Meanwhile { Nothing, CardTookTheFocus, OpenerGone };

void TestNavigationController::goingBackReturnsToTheOpener_data() {
    QTest::addColumn<Back>("back");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::newRow("Escape") << Back::Escape << Meanwhile::Nothing;
    QTest::newRow("Alt+Left") << Back::AltLeft << Meanwhile::Nothing;
    QTest::newRow("back button, by the keyboard") << Back::BackButton << Meanwhile::Nothing;
    QTest::newRow("Escape, a card had the focus at the push")
        << Back::Escape << Meanwhile::CardTookTheFocus;
    QTest::newRow("Escape, the opener has gone: the first control")
        << Back::Escape << Meanwhile::OpenerGone;
}

// Back from a screen, the keyboard user is where they left: on the control that opened it (the
// row's Login), not on the first control of the screen below.
void TestNavigationController::goingBackReturnsToTheOpener() {
    QFETCH(Back, back);
    QFETCH(Meanwhile, meanwhile);
    Window window;
    auto* root = new RecordingScreen(QStringLiteral("Modules"));
    // The buttons are laid out in a column so each one has its own place; unlaid children would
    // all overlap at the top-left.
    auto* layout = new QVBoxLayout(root);
    auto* first = new QPushButton(QStringLiteral("Add"), root);
    auto* loginA = new QPushButton(QStringLiteral("Login A"), root);
    QPointer<QPushButton> loginB = new QPushButton(QStringLiteral("Login B"), root);
    for (QWidget* button : {static_cast<QWidget*>(first), static_cast<QWidget*>(loginA),
                            static_cast<QWidget*>(loginB.data())}) {
        layout->addWidget(button);
    }
    auto* nav = new NavigationController(root);
    QVERIFY(showActive(window, nav));
    // loginB is the opener. TabFocusReason makes it look like a keyboard user put it there.
    loginB->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), loginB.data());

    // The PIN card: over the whole window, it takes the focus until the next screen comes.
    std::unique_ptr<QLineEdit> card;
    // Only in that row: at the push, focus sits on the card rather than on loginB, yet going back
    // must still reach loginB.
    if (meanwhile == Meanwhile::CardTookTheFocus) {
        card = std::make_unique<QLineEdit>(&window);
        card->show();
        card->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), card.get());
    }
    auto* second = new RecordingScreen(QStringLiteral("Certificates"));
    auto* sign = new QPushButton(QStringLiteral("Sign"), second);
    nav->pushViewController(second);
    // The card closes right after the push.
    card.reset();
    sign->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), sign);
    if (meanwhile == Meanwhile::OpenerGone) {
        // The opener is deleted while the second screen is on top. loginB becomes null and the
        // expected focus falls back to first, the root's first control.
        delete loginB.data();
    }

    switch (back) {
    case Back::Escape:
        QTest::keyClick(sign, Qt::Key_Escape);
        break;
    case Back::AltLeft:
        QTest::keyClick(sign, Qt::Key_Left, Qt::AltModifier);
        break;
    case Back::BackButton:
        // The back button is pressed from the keyboard: it takes focus and Space activates it.
        nav->backButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(nav->backButton(), Qt::Key_Space);
        break;
    }
    QCOMPARE(nav->topViewController(), root);
    QPushButton* expected = meanwhile == Meanwhile::OpenerGone ? first : loginB.data();
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    // The keys reach it there.
    QSignalSpy pressed(expected, &QPushButton::clicked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(pressed.count(), 1);
}

void TestNavigationController::alertHasOneOkButtonAndRunsItsHandler() {
    Window window;
    auto* screen = new RecordingScreen(QStringLiteral("Modules"));
    window.setRootViewController(new NavigationController(screen));
    window.show();

    int handled = 0;
    // The alert is a child of the screen named "alert", which is how findChild finds it.
    screen->showAlert(QStringLiteral("USB Token not detected."), [&] { ++handled; });
    auto* alert = screen->findChild<QMessageBox*>(QStringLiteral("alert"));
    QVERIFY(alert);
    QVERIFY(alert->isVisible());
    // The alert has no window title, only its text.
    QVERIFY(alert->windowTitle().isEmpty());
    QCOMPARE(alert->text(), QStringLiteral("USB Token not detected."));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
    // The handler runs only when the button is clicked, not when the alert is shown.
    QCOMPARE(handled, 0);

    alert->buttons().first()->click();
    QCOMPARE(handled, 1);
    // Polled, because the closed alert may be deleted later.
    QTRY_VERIFY(!screen->findChild<QMessageBox*>(QStringLiteral("alert")));

    // An empty message still gives the alert with its button.
    screen->showAlert(QString());
    alert = screen->findChild<QMessageBox*>(QStringLiteral("alert"));
    QVERIFY(alert);
    QVERIFY(alert->text().isEmpty());
    QCOMPARE(alert->buttons().size(), 1);
}

QTEST_MAIN(TestNavigationController)
#include "tst_NavigationController.moc"
