/*
 * Tests for SceneDelegate, which turns incoming links into request state on the shared
 * QuillmarkDSCSignerTool and gives the window a fresh root screen. Pure parsing (query parameters,
 * a link among command-line arguments) is checked through table rows. The rest drives a real
 * Window through setWindow, then configureWindow or sceneWillConnect, then handleIncomingURL,
 * openURLContexts or file-open events. Those tests watch which root is shown, which old screens
 * are deleted, and where keyboard and accessibility focus end up. The tool is a process-wide
 * singleton, so init clears its requests before each row, and tests that change the base URL,
 * update URL or stored token list put them back.
 */
#include "Bundle.h"
#include "Configuration.h"
#include "HttpsTestServer.h"
#include "NavigationController.h"
#include "PlaceHolderView.h"
#include "QMButton.h"
#include "QMTextPopupController.h"
#include "QuillmarkDSCSignerTool.h"
#include "SceneDelegate.h"
#include "TemporaryToken.h"
#include "USBTokenProviderCell.h"
#include "USBTokenProviderListController.h"
#include "USBTokenProviderStore.h"
#include "UpdatePromptView.h"
#include "UpdatePropmtViewController.h"
#include "Window.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileOpenEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <memory>

namespace {

// Sorting the "key=value" pieces makes the result independent of hash iteration order, so rows can
// list pairs in a fixed order; an empty table yields an empty string.
QString describe(const QHash<QString, QString>& table) {
    QStringList pairs;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        pairs.append(it.key() + u'=' + it.value());
    }
    pairs.sort();
    return pairs.join(u'|');
}

// An empty string means no sent request at all, while "<absent>" means a request exists without an
// id, so rows can tell those two cases apart.
QString describe(const std::optional<SentRequest>& request) {
    return request ? request->requestId.value_or(QStringLiteral("<absent>")) : QString();
}

// Prints received id, action id and stateless auth joined by '/', for example "r1/a1/s%3D1"; a
// missing field prints as nothing between its slashes, and no request prints as an empty string.
QString describe(const std::optional<ReceivedRequest>& request) {
    if (!request) {
        return {};
    }
    return request->receivedRequestId.value_or(QString()) + u'/' +
           request->actionId.value_or(QString()) + u'/' +
           request->statelessAuth.value_or(QString());
}

// The objects assistive technology was told had the focus, in order.
QList<QPointer<QObject>> g_focusEvents;

// Only Focus events are kept; the handler installed in initTestCase receives every accessibility
// update, and the other kinds are ignored.
void recordAccessibilityEvent(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus) {
        // Stored as QPointer, so an entry turns null once its object is deleted;
        // newRootTakesTheKeyboard relies on that to spot focus reported on a widget that is later
        // destroyed.
        g_focusEvents.append(event->object());
    }
}

// Returns the first view controller of the root navigation stack as a module list, or null when
// the root is not a NavigationController or its first screen is another type.
USBTokenProviderListController* rootList(Window& window) {
    auto* navigation = qobject_cast<NavigationController*>(window.rootViewController());
    return navigation ? qobject_cast<USBTokenProviderListController*>(
                            navigation->viewControllers().value(0))
                      : nullptr;
}

} // namespace

class TestSceneDelegate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void parseQueryParameters_data();
    void parseQueryParameters();
    void handleIncomingURL_data();
    void handleIncomingURL();
    void incompleteReceivedLinkStoresNothing_data();
    void incompleteReceivedLinkStoresNothing();
    void everyLinkReplacesTheRoot();
    void pinCardGoesWithTheReplacedRoot_data();
    void pinCardGoesWithTheReplacedRoot();
    void newRootTakesTheKeyboard_data();
    void newRootTakesTheKeyboard();
    void onlyTheShownHomeGivesWayToTheUpdatePrompt();
    void signingFinishedStartsOver();
    void startingLinkIsProcessedLikeALaterOne();
    void onlyTheFirstOfSeveralLinks();
    void fileOpenEventCarriesALink();
    void windowIsFixedAndUntitled();
    void deepLinkFromArguments_data();
    void deepLinkFromArguments();

private:
    // A SoftHSM2 token (one for the whole test), its module stored as the one module of the
    // list, and a request pending, so that the module list shows with its Login.
    void useTheTokensModule();

    // Created on first use and kept for the rest of the run, so every row that needs a token
    // reuses the same one.
    std::unique_ptr<qmtest::TemporaryToken> m_token;
};

// Leaves a sent request "1" pending and exactly one stored provider, so a root built afterwards
// shows the list with one cell and its Login button rather than the placeholder.
void TestSceneDelegate::useTheTokensModule() {
    if (!m_token) {
        m_token = std::make_unique<qmtest::TemporaryToken>();
    }
    // A pending request is what makes the module list show instead of its placeholder; init clears
    // it again before the next row.
    QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
    // Overwrites the stored provider list with this one entry; tests that call this remove the
    // setting at their end.
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("SoftHSM"), qmtest::TemporaryToken::modulePath(), QString(), false,
          QString()}});
}

void TestSceneDelegate::initTestCase() {
    // QM_TEST_BUNDLE_DIR comes from the build; the bundle path must be set before any code looks
    // up bundled resources.
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    // No update check leaves the machine during these tests.
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    // As with a screen reader running: the events assistive technology would get are recorded.
    QAccessible::installUpdateHandler(recordAccessibilityEvent);
    // Turning on the platform accessibility backend is what makes QAccessible::isActive true, so
    // focus events are actually dispatched to the handler installed above.
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
}

void TestSceneDelegate::init() {
    // The shared tool keeps requests across tests, so each test and each data row starts with
    // nothing pending.
    QuillmarkDSCSignerTool::shared().clearRequests();
}

// Expected tables are in describe's sorted "key=value|key=value" form; an empty string means no
// parameters at all.
void TestSceneDelegate::parseQueryParameters_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("table");

    QTest::newRow("no query") << "qmdsc://signrequest"
                              << "";
    QTest::newRow("empty query") << "qmdsc://signrequest?"
                                 << "";
    QTest::newRow("two pairs") << "qmdsc://x?a=1&b=2"
                               << "a=1|b=2";
    // Values are not percent-decoded: %41 and %2F stay as written.
    QTest::newRow("percent escape kept") << "qmdsc://x?requestId=%41b%2F"
                                         << "requestId=%41b%2F";
    QTest::newRow("plus kept") << "qmdsc://x?q=a+b"
                               << "q=a+b";
    // Only the text between the first and second '=' is kept, so "a=b=c" gives a=b.
    QTest::newRow("second equals drops the rest") << "qmdsc://x?a=b=c"
                                                  << "a=b";
    QTest::newRow("piece without equals skipped") << "qmdsc://x?flag&a=1"
                                                  << "a=1";
    QTest::newRow("empty pieces skipped") << "qmdsc://x?&&a=1&"
                                          << "a=1";
    // Pairs are read left to right, and a repeated key keeps its last value.
    QTest::newRow("last value wins") << "qmdsc://x?requestId=1&requestId=2"
                                     << "requestId=2";
    // The only key that is renamed while parsing: sign_id is stored as signId.
    QTest::newRow("sign_id stored as signId") << "qmdsc://x?sign_id=9"
                                              << "signId=9";
    QTest::newRow("empty key and value") << "qmdsc://x?=v&k="
                                         << "=v|k=";
    QTest::newRow("keys are case-sensitive") << "qmdsc://x?ID=1&id=2"
                                             << "ID=1|id=2";
    // Everything after '#' is the fragment and is not read as query, even when it holds '?' or
    // pairs.
    QTest::newRow("fragment is not query") << "qmdsc://x?a=1#b=2"
                                           << "a=1";
    QTest::newRow("question mark inside the fragment") << "qmdsc://x#f?a=1"
                                                       << "";
    QTest::newRow("question mark in a fragment after the query") << "qmdsc://x?a=1#f?b=2"
                                                                 << "a=1";
}

void TestSceneDelegate::parseQueryParameters() {
    QFETCH(QString, url);
    QFETCH(QString, table);
    QCOMPARE(describe(SceneDelegate::parseQueryParameters(url)), table);
}

// Each row names the sent id, the received triple in describe's form and the base URL expected
// afterwards; "earlier" means the received request set up before the link was left untouched.
void TestSceneDelegate::handleIncomingURL_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("baseURL");

    const QString builtIn = QuillmarkDSCSignerTool::shared().baseURL();
    // Each row starts from an earlier received request and the built-in base URL.
    const QString earlier = QStringLiteral("old/oldAction/oldAuth");

    QTest::newRow("sent request") << "qmdsc://signrequest?id=7"
                                  << "7" << earlier << builtIn;
    QTest::newRow("sent request keeps escapes") << "qmdsc://signrequest?id=%37+1"
                                                << "%37+1" << earlier << builtIn;
    // A sent request takes its id from the "id" key only; sign_id becomes signId and is not used
    // for it.
    QTest::newRow("sent request without id stores nothing") << "qmdsc://signrequest?sign_id=7"
                                                            << "" << earlier << builtIn;
    // The test for a sent request looks for "signrequest" anywhere in the link, here inside a
    // value, and is checked before the received kinds; this link then stores a sent request and
    // leaves the received one as it was.
    QTest::newRow("sent test wins over received, even inside a value")
        << "qmdsc://receivedDocument?id=5&note=signrequest&requestId=r&actionId=a&statelessAuth=s"
        << "5" << earlier << builtIn;
    QTest::newRow("received document")
        << "qmdsc://receivedDocument?requestId=r1&actionId=a1&statelessAuth=s%3D1"
        << ""
        << "r1/a1/s%3D1" << builtIn;
    QTest::newRow("qmguest") << "qmdsc://open/qmguest?statelessAuth=s&actionId=a&requestId=r"
                             << ""
                             << "r/a/s" << builtIn;
    // A received link missing a field stores nothing new, but its baseUrl is still applied.
    QTest::newRow("received without actionId keeps the earlier one, applies baseUrl")
        << "qmdsc://receivedDocument?requestId=r&statelessAuth=s"
           "&baseUrl=https://eu.quillmark.example"
        << "" << earlier << "https://eu.quillmark.example";
    QTest::newRow("received without statelessAuth keeps the earlier one")
        << "qmdsc://receivedDocument?requestId=r&actionId=a"
        << "" << earlier << builtIn;
    // The value after '#' is fragment, not query, so statelessAuth counts as missing.
    QTest::newRow("received with statelessAuth only in the fragment keeps the earlier one")
        << "qmdsc://qmguest?requestId=r&actionId=a#statelessAuth=s"
        << "" << earlier << builtIn;
    // baseUrl is honoured even on a link that matches no request kind.
    QTest::newRow("baseUrl on a link that matches nothing")
        << "qmdsc://hello?baseUrl=https://uk.quillmark.example"
        << "" << earlier << "https://uk.quillmark.example";
    // A baseUrl host outside the service's domains leaves the built-in base URL in place while the
    // request itself is still stored.
    QTest::newRow("baseUrl outside the service's domains is ignored")
        << "qmdsc://signrequest?id=1&baseUrl=https://attacker.example"
        << "1" << earlier << builtIn;
    // "SignRequest" does not match the lower-case test, and nothing else matches either, so both
    // requests stay as before.
    QTest::newRow("substring tests are case-sensitive")
        << "qmdsc://SignRequest?id=1&requestId=r&actionId=a&statelessAuth=s"
        << "" << earlier << builtIn;
    QTest::newRow("no query") << "qmdsc://receivedDocument"
                              << "" << earlier << builtIn;
}

void TestSceneDelegate::handleIncomingURL() {
    QFETCH(QString, url);
    QFETCH(QString, sent);
    QFETCH(QString, received);
    QFETCH(QString, baseURL);

    QuillmarkDSCSignerTool& tool = QuillmarkDSCSignerTool::shared();
    const QString builtIn = tool.baseURL();
    tool.setReceivedRequest(ReceivedRequest{QStringLiteral("old"), QStringLiteral("oldAuth"),
                                            QStringLiteral("oldAction")});

    // With no window set, handleIncomingURL still updates the tool, so these rows check only
    // request state.
    SceneDelegate scene; // no window: the request state is still read
    scene.handleIncomingURL(url);

    QCOMPARE(describe(tool.sentRequest()), sent);
    QCOMPARE(describe(tool.receivedRequest()), received);
    QCOMPARE(tool.baseURL(), baseURL);
    // None of these links is a USB file request.
    QVERIFY(!tool.usbFileRequest());

    // The base URL stays until a later link changes it; put the built-in one back.
    if (tool.baseURL() != builtIn) {
        QVERIFY(tool.setBaseURL(builtIn));
    }
}

void TestSceneDelegate::incompleteReceivedLinkStoresNothing_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("no statelessAuth") << "qmdsc://receivedDocument?requestId=r&actionId=a";
    QTest::newRow("qmguest, no statelessAuth") << "qmdsc://qmguest?requestId=r&actionId=a";
    QTest::newRow("statelessAuth without =")
        << "qmdsc://qmguest?requestId=r&actionId=a&statelessAuth";
    QTest::newRow("no requestId") << "qmdsc://receivedDocument?actionId=a&statelessAuth=s";
    QTest::newRow("no actionId") << "qmdsc://qmguest?requestId=r&statelessAuth=s";
}

void TestSceneDelegate::incompleteReceivedLinkStoresNothing() {
    QFETCH(QString, url);
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    // configureWindow builds the first root, so handleIncomingURL below has a root to replace.
    scene.configureWindow();

    scene.handleIncomingURL(url);

    QuillmarkDSCSignerTool& tool = QuillmarkDSCSignerTool::shared();
    QVERIFY(!tool.receivedRequest());
    QVERIFY(!tool.isRequestPending());
    // Nothing pending: the fresh module list shows the placeholder, not the list.
    QVERIFY(rootList(window));
    QVERIFY(rootList(window)->rightBarButtonItem() == nullptr);
}

// Each handled link installs a new root; the old one is deleted only after the event loop runs,
// hence the QTRY wait.
void TestSceneDelegate::everyLinkReplacesTheRoot() {
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();

    QPointer<QWidget> first = window.rootViewController();
    USBTokenProviderListController* firstList = rootList(window);
    QVERIFY(firstList);
    QVERIFY(firstList->rightBarButtonItem() == nullptr); // nothing pending: the placeholder

    // A link that stores nothing still brings a fresh module list.
    scene.handleIncomingURL(QStringLiteral("qmdsc://nothing-here"));
    QPointer<QWidget> second = window.rootViewController();
    QVERIFY(second && second != first);
    QVERIFY(rootList(window));
    QTRY_VERIFY(first.isNull());

    // A sent request makes the new list show with its "Add Token" button.
    scene.handleIncomingURL(QStringLiteral("qmdsc://signrequest?id=3"));
    USBTokenProviderListController* list = rootList(window);
    QVERIFY(window.rootViewController() != second);
    QVERIFY(list->rightBarButtonItem());
    QCOMPARE(list->rightBarButtonItem()->text(), QStringLiteral("Add Token"));

    // A later link of another kind leaves the first request in place.
    scene.handleIncomingURL(
        QStringLiteral("qmdsc://qmguest?requestId=r&actionId=a&statelessAuth=s"));
    QCOMPARE(describe(QuillmarkDSCSignerTool::shared().sentRequest()), QStringLiteral("3"));
    QCOMPARE(describe(QuillmarkDSCSignerTool::shared().receivedRequest()), QStringLiteral("r/a/s"));
}

void TestSceneDelegate::pinCardGoesWithTheReplacedRoot_data() {
    QTest::addColumn<bool>("byUpdatePrompt");
    QTest::newRow("deep link") << false;
    QTest::newRow("update prompt") << true;
}

// The PIN card covers the whole window, menu bar included; a new root must not leave it behind
// (dimming the bar and swallowing its clicks for good).
void TestSceneDelegate::pinCardGoesWithTheReplacedRoot() {
    QFETCH(bool, byUpdatePrompt);
    useTheTokensModule();
    QVERIFY2(m_token->isValid(), qPrintable(m_token->errorText()));

    // Declared before the window, so it is destroyed after the window and is still serving if the
    // update check is in flight.
    qmtest::HttpsTestServer server;
    if (byUpdatePrompt) {
        // A newer version, announced only once the card is up.
        QVERIFY(server.listen());
        // The test server's CA must be trusted for the HTTPS update check to succeed.
        Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"),
                                   server.caCertificatePath());
        Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                                   server.url(QStringLiteral("/latest-version.json")));
        // latest_version 99.0 is higher than any real version, so the check reports an update and
        // the prompt replaces the root.
        const QByteArray body = R"({"latest_version":"99.0","download_url":"https://dl.example/)"
                                R"(a.zip","release_notes":"n"})";
        server.route(
            "GET", "/latest-version.json",
            qmtest::ScriptedResponse::slow(body, int(body.size()), 4000, "application/json"));
    }

    Window window;
    // A real menu with an action gives the menu bar a title whose click can be tested once the
    // card is gone.
    QMenu* help = window.menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("Support"));
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QPointer<QWidget> oldRoot = window.rootViewController();
    QPointer<USBTokenProviderListController> list = rootList(window);
    QVERIFY(list);
    // useTheTokensModule stored one provider, so the list shows exactly one cell.
    QCOMPARE(list->tableView()->count(), 1);

    auto* cell = qobject_cast<USBTokenProviderCell*>(
        list->tableView()->itemWidget(list->tableView()->item(0)));
    QTest::mouseClick(cell->loginButton(), Qt::LeftButton);
    QPointer<QMTextPopupController> card;
    // The card appears asynchronously after Login, and the token may take a while to answer, hence
    // the long timeout.
    QTRY_VERIFY_WITH_TIMEOUT((card = window.findChild<QMTextPopupController*>()), 10000);
    // Waits until the card is fully shown so the hit test below sees it on top of the menu bar.
    QTRY_COMPARE(card->cardAlpha(), 1.0);
    // The centre of the Help title, mapped into window coordinates so childAt and the mouse click
    // use the same point.
    const QPoint onHelp = window.menuBar()->mapTo(
        &window, window.menuBar()->actionGeometry(help->menuAction()).center());
    QCOMPARE(window.childAt(onHelp), card.data()); // while it is up, the card takes the bar
    // Typing part of a PIN leaves the card holding live input at the moment the root is replaced.
    QTest::keyClicks(card->textField(), QStringLiteral("12"));
    // Whatever else the screen presented goes with it too.
    list->showAlert(QStringLiteral("An alert of the old screen"));
    QPointer<QMessageBox> alert = list->findChild<QMessageBox*>(QStringLiteral("alert"));
    QVERIFY(alert);

    // The update check is slow to answer, so the prompt can take well over ten seconds to replace
    // the root.
    if (byUpdatePrompt) {
        QTRY_VERIFY_WITH_TIMEOUT(window.rootViewController() != oldRoot, 15000);
    } else {
        scene.handleIncomingURL(QStringLiteral("qmdsc://signrequest?id=2"));
    }

    // The old root goes with its screens and the card they presented.
    QTRY_VERIFY(oldRoot.isNull());
    // The list is inside the old root, so it is already gone once the root is.
    QVERIFY(list.isNull());
    QTRY_VERIFY(card.isNull());
    QVERIFY(window.findChildren<QMTextPopupController*>().isEmpty());
    QVERIFY(alert.isNull());

    // The menu bar takes clicks again.
    QCOMPARE(window.childAt(onHelp), window.menuBar());
    // A real click on the title must open Help, showing the bar is no longer covered.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onHelp);
    QTRY_VERIFY(help->isVisible());
    help->close();

    // Put back the empty update URL from initTestCase and drop the stored provider list, so later
    // tests start without them.
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    QSettings().remove(QStringLiteral("USBSign_TokenProviderList"));
}

// How the module list gets replaced in newRootTakesTheKeyboard; the last two also test focus when
// the window is covered or the card holds the keyboard.
enum class Replacement { SecondLink, SecondLinkOverPinCard, SecondLinkInBackground, UpdatePrompt };

void TestSceneDelegate::newRootTakesTheKeyboard_data() {
    QTest::addColumn<Replacement>("replacement");
    QTest::newRow("a second link") << Replacement::SecondLink;
    QTest::newRow("a second link while the PIN card is open") << Replacement::SecondLinkOverPinCard;
    QTest::newRow("a second link while another window is in front")
        << Replacement::SecondLinkInBackground;
    QTest::newRow("the update prompt") << Replacement::UpdatePrompt;
}

// Whatever replaces the module list, the keyboard user (and the screen reader) go on from the
// new screen's first control: not from nothing, and not from a control about to be deleted.
void TestSceneDelegate::newRootTakesTheKeyboard() {
    QFETCH(Replacement, replacement);
    useTheTokensModule();
    QVERIFY2(m_token->isValid(), qPrintable(m_token->errorText()));

    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    USBTokenProviderListController* list = rootList(window);
    QVERIFY(list);
    auto* cell = qobject_cast<USBTokenProviderCell*>(
        list->tableView()->itemWidget(list->tableView()->item(0)));
    // TabFocusReason sets focus as a keyboard user would reach the button, so the test starts from
    // a visible focused control on the old root.
    cell->loginButton()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), cell->loginButton());

    QPointer<QMTextPopupController> card;
    // A second top-level window; only the background row shows and activates it.
    QWidget front;
    switch (replacement) {
    case Replacement::SecondLinkOverPinCard:
        // Space activates the Login button just as a click would, opening the PIN card, which then
        // takes focus into its text field.
        QTest::keyClick(cell->loginButton(), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT((card = window.findChild<QMTextPopupController*>()), 10000);
        QTRY_VERIFY(card->textField()->hasFocus());
        break;
    case Replacement::SecondLinkInBackground:
        front.setWindowTitle(QStringLiteral("Browser"));
        front.show();
        QApplication::setActiveWindow(&front);
        QVERIFY(QTest::qWaitForWindowActive(&front));
        break;
    default:
        break;
    }

    QPointer<QWidget> oldRoot = window.rootViewController();
    // Cleared right before the replacement so only focus events caused by it are checked.
    g_focusEvents.clear();
    if (replacement == Replacement::UpdatePrompt) {
        // Emitting the list's updateAvailable directly stands in for a finished update check, with
        // no server needed.
        emit list->updateAvailable(UpdateInfo{QStringLiteral("99.0"),
                                              QStringLiteral("https://dl.example/a.zip"),
                                              QStringLiteral("Faster signing")});
    } else {
        scene.handleIncomingURL(QStringLiteral("qmdsc://signrequest?id=2"));
    }
    QTRY_VERIFY(oldRoot.isNull());
    QTRY_VERIFY(card.isNull());
    if (replacement == Replacement::SecondLinkInBackground) {
        // The desktop brings the window to the front, as the running program does.
        // The window in front keeps the keyboard meanwhile.
        QVERIFY(QApplication::activeWindow() == &front);
        front.hide();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

    auto* navigation = qobject_cast<NavigationController*>(window.rootViewController());
    QVERIFY(navigation);
    QWidget* expected = nullptr;
    // The prompt's first control is its download button; the module list's is its table view.
    if (replacement == Replacement::UpdatePrompt) {
        auto* prompt = qobject_cast<UpdatePropmtViewController*>(navigation->topViewController());
        QVERIFY(prompt);
        expected = prompt->promptView()->downloadButton();
    } else {
        QVERIFY(rootList(window));
        expected = rootList(window)->tableView();
    }
    QTRY_COMPARE(QApplication::focusWidget(), expected);
    // Assistive technology heard of it, last, and of nothing that is gone by now.
    QVERIFY(!g_focusEvents.isEmpty());
    QCOMPARE(g_focusEvents.last().data(), expected);
    // Every recorded target must still exist; a null entry means focus was reported on a widget
    // that was then deleted.
    for (const QPointer<QObject>& told : std::as_const(g_focusEvents)) {
        QVERIFY2(told, "a focus event named an object that has been deleted since");
    }
    // Keys reach the new screen: Tab goes on within it (the prompt has one control only).
    QTest::keyClick(expected, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    QVERIFY(next && navigation->isAncestorOf(next));
    // Tab stays on the download button only for the prompt, which has a single control; on the
    // list it must move to another control within the new navigation.
    QCOMPARE(next == expected, replacement == Replacement::UpdatePrompt);

    // Leaves no stored provider list behind for later tests.
    QSettings().remove(QStringLiteral("USBSign_TokenProviderList"));
}

// An update found by a module list no longer shown (a link replaced it) replaces nothing.
void TestSceneDelegate::onlyTheShownHomeGivesWayToTheUpdatePrompt() {
    // A pending request makes the first root show the list rather than the placeholder.
    QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();
    QPointer<USBTokenProviderListController> first = rootList(window);
    QVERIFY(first);
    scene.handleIncomingURL(QStringLiteral("qmdsc://signrequest?id=2"));
    QWidget* current = window.rootViewController();
    // The replaced list is deleted later, so it can still emit; its signal must not replace the
    // current root.
    QVERIFY(first); // deleted only once the event loop runs
    const UpdateInfo newer{QStringLiteral("99.0"), QStringLiteral("https://dl.example/a.zip"),
                           QStringLiteral("n")};
    emit first->updateAvailable(newer);
    QCOMPARE(window.rootViewController(), current);

    // The one shown does.
    emit rootList(window)->updateAvailable(newer);
    auto* navigation = qobject_cast<NavigationController*>(window.rootViewController());
    QVERIFY(navigation && navigation != current);
    auto* prompt = qobject_cast<UpdatePropmtViewController*>(navigation->topViewController());
    QVERIFY(prompt);
    QCOMPARE(prompt->updateInfo()->latest_version, QStringLiteral("99.0"));
}

// A signing finished from the home screen's certificate list brings a fresh home screen.
void TestSceneDelegate::signingFinishedStartsOver() {
    // The first root shows the list; clearing before the signal means the fresh root shows the
    // placeholder.
    QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();
    QPointer<QWidget> oldRoot = window.rootViewController();
    QuillmarkDSCSignerTool::shared().clearRequests();
    emit rootList(window)->signingFinished();
    QVERIFY(window.rootViewController() != oldRoot);
    QVERIFY(rootList(window));
    QVERIFY(rootList(window)->rightBarButtonItem() == nullptr); // nothing pending: the cover
    QTRY_VERIFY(oldRoot.isNull());
}

void TestSceneDelegate::startingLinkIsProcessedLikeALaterOne() {
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    // sceneWillConnect builds the root itself, without configureWindow, and handles the starting
    // link before it, so the first list already sees the pending request.
    scene.sceneWillConnect(
        {QStringLiteral("qmdsc://receivedDocument?requestId=r9&actionId=a9&statelessAuth=s9")});

    QCOMPARE(describe(QuillmarkDSCSignerTool::shared().receivedRequest()),
             QStringLiteral("r9/a9/s9"));
    USBTokenProviderListController* list = rootList(window);
    QVERIFY(list);
    QVERIFY(list->rightBarButtonItem()); // the list, not the placeholder
    // The placeholder is either hidden or no longer parented; the test accepts either.
    QVERIFY(list->placeHolderView()->isHidden() || !list->placeHolderView()->parentWidget());

    // Without a link the first screen is the placeholder and nothing is pending.
    QuillmarkDSCSignerTool::shared().clearRequests();
    Window plain;
    SceneDelegate plainScene;
    plainScene.setWindow(&plain);
    // Called with no links: nothing is stored and the placeholder shows.
    plainScene.sceneWillConnect();
    QVERIFY(!QuillmarkDSCSignerTool::shared().isRequestPending());
    QVERIFY(rootList(plain)->rightBarButtonItem() == nullptr);
}

void TestSceneDelegate::onlyTheFirstOfSeveralLinks() {
    // No window is set; only the request state is checked here.
    SceneDelegate scene;
    // Of several links only the first is handled, so "second" never overwrites "first".
    scene.openURLContexts({QStringLiteral("qmdsc://signrequest?id=first"),
                           QStringLiteral("qmdsc://signrequest?id=second")});
    QCOMPARE(describe(QuillmarkDSCSignerTool::shared().sentRequest()), QStringLiteral("first"));

    QuillmarkDSCSignerTool::shared().clearRequests();
    // An empty list must be accepted and store nothing.
    scene.openURLContexts({});
    QVERIFY(!QuillmarkDSCSignerTool::shared().isRequestPending());
}

void TestSceneDelegate::fileOpenEventCarriesALink() {
    Window window;
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();
    // Installs the listener on the application object, which is where file-open events are sent.
    scene.listenForFileOpenEvents(qApp);
    QPointer<QWidget> before = window.rootViewController();

    // A URL-carrying file-open event is treated as a link: it stores the request and replaces the
    // root.
    QFileOpenEvent event(QUrl(QStringLiteral("qmdsc://signrequest?id=mac")));
    QCoreApplication::sendEvent(qApp, &event);
    QCOMPARE(describe(QuillmarkDSCSignerTool::shared().sentRequest()), QStringLiteral("mac"));
    QVERIFY(window.rootViewController() != before);

    // A plain file is not a link.
    QuillmarkDSCSignerTool::shared().clearRequests();
    // A local path, even one containing "signrequest?id=", is not treated as a link.
    QFileOpenEvent file(QStringLiteral("/tmp/signrequest?id=1"));
    QCoreApplication::sendEvent(qApp, &file);
    QVERIFY(!QuillmarkDSCSignerTool::shared().isRequestPending());
}

void TestSceneDelegate::windowIsFixedAndUntitled() {
    Window window;
    // A title is set first so the test can show that configureWindow clears it.
    window.setWindowTitle(QStringLiteral("something"));
    SceneDelegate scene;
    scene.setWindow(&window);
    scene.configureWindow();
    window.show();

    // Minimum and maximum are both 600 by 640, so the size is fixed.
    QCOMPARE(window.minimumSize(), QSize(600, 640));
    QCOMPARE(window.maximumSize(), QSize(600, 640));
    QCOMPARE(window.size(), QSize(600, 640));
    // A resize request beyond the fixed size is ignored and leaves 600 by 640.
    window.resize(900, 900);
    QCOMPARE(window.size(), QSize(600, 640));
    QVERIFY(window.windowTitle().isEmpty());
    QVERIFY(window.findChildren<QToolBar*>().isEmpty());
}

// Each row gives the argument list and the link expected from it, or an empty string when none of
// the arguments counts as one.
void TestSceneDelegate::deepLinkFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("link");

    const QString link = QStringLiteral("quillmark-dsc-signer://signrequest?id=1");
    QTest::newRow("no arguments") << QStringList{"prog"} << QString();
    QTest::newRow("the link") << QStringList{"prog", link} << link;
    // The scheme is matched without regard to case, and the link is returned as written.
    QTest::newRow("scheme in capitals")
        << QStringList{"prog", "Quillmark-DSC-Signer://x?id=2"} << "Quillmark-DSC-Signer://x?id=2";
    // Arguments that are not links are skipped, and the link after them is still found.
    QTest::newRow("other arguments first") << QStringList{"prog", "--verbose", link} << link;
    // Only the quillmark-dsc-signer scheme is ours; the web page's quillmark scheme is not picked
    // up.
    QTest::newRow("the web page's scheme is not ours")
        << QStringList{"prog", "quillmark://usbSigner?status=completed"} << QString();
    QTest::newRow("a file path") << QStringList{"prog", "/tmp/signrequest"} << QString();
    // The first argument is the program name and is never taken as a link, even when it looks like
    // one.
    QTest::newRow("the program name itself") << QStringList{link} << QString();
}

void TestSceneDelegate::deepLinkFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, link);
    QCOMPARE(SceneDelegate::deepLinkFromArguments(arguments), link);
}

// QTEST_MAIN creates the QApplication the widget tests need; the moc include supplies the
// meta-object code for the test class.
QTEST_MAIN(TestSceneDelegate)
#include "tst_SceneDelegate.moc"
