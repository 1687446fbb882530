// Every screen as assistive technology meets it. The test turns the platform's accessibility
// on, as a running screen reader does, walks the accessibility tree from the window and
// records the events the program sends. It records them where the platform's bridge takes
// them, as the program runs; built with EARLIER_UPDATE_HANDLER, it records them in an update
// handler of its own installed first, as a tool that watches the events would.

#include "AccessibleListWidget.h"
#include "Bundle.h"
#include "Configuration.h"
#include "NavigationController.h"
#include "ProgressOverlay.h"
#include "QMButton.h"
#include "QMTextPopupController.h"
#include "QNoDataView.h"
#include "QuillmarkDSCSignerTool.h"
#include "RKHUD.h"
#include "RKHUDControlView.h"
#include "StringHelpers.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "USBCertificatesListViewController.h"
#include "USBSigningToolView.h"
#include "USBSigningToolViewController.h"
#include "USBTokenProviderCell.h"
#include "USBTokenProviderListController.h"
#include "USBTokenProviderStore.h"
#include "UpdatePromptView.h"
#include "UpdatePropmtViewController.h"
#include "Window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleBridgePlugin>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

// A copy of what an accessibility event said when it was delivered; only these fields are stored.
// object is a QPointer so later checks see null once the widget is deleted.
struct RecordedEvent {
    QPointer<QObject> object;
    QAccessible::Event type;
    QString name;
    // What a text change event carries: the removed text, then the inserted text.
    QStringList changedText;
    QAccessible::Role role = QAccessible::NoRole;
    // Defaults to true, so an event without an interface never counts as a visible notification in
    // timesSpokenWhereverTheFocusIs.
    bool invisible = true;
};
// Filled for the whole process; init clears it before each test function, and tests clear it again
// right before the action they examine so events from building the screen do not count.
QList<RecordedEvent> g_events;

// The text an event carries is read by its concrete type: the inserted or the removed text alone,
// or both for an update with the removed text first. Every other event gives an empty list, so
// allChangedText sees only text changes.
QStringList changedTextOf(QAccessibleEvent* event) {
    switch (event->type()) {
    case QAccessible::TextInserted:
        return {static_cast<QAccessibleTextInsertEvent*>(event)->textInserted()};
    case QAccessible::TextRemoved:
        return {static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved()};
    case QAccessible::TextUpdated: {
        auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        return {update->textRemoved(), update->textInserted()};
    }
    default:
        return {};
    }
}

// Called for every event, by the bridge or by the update handler. Name, role and visibility are
// read from the interface at delivery; a null interface is recorded as nameless, roleless and
// invisible.
void recordEvent(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    g_events.append({event->object(), event->type(),
                     iface ? iface->text(QAccessible::Name) : QString(), changedTextOf(event),
                     iface ? iface->role() : QAccessible::NoRole,
                     iface ? bool(iface->state().invisible) : true});
}

// The module list with its Login buttons recording the row they belong to, instead of
// starting a token check.
class ModuleList : public USBTokenProviderListController {
public:
    // Tags of the Login buttons pressed, in press order; rowButtonsCanBePressed presses bottom up
    // and expects {1, 0}.
    QList<int> pressed;
    // Counts both the bar's Add Token and the empty state's add button, since timesDone reads it
    // for both controls.
    int addTokenPresses = 0;
    using USBTokenProviderListController::showPinPopup;

    void addTokenPressed() override { ++addTokenPresses; }

protected:
    // The row comes from the button's "tag" property, so the cell must set it for the recorded
    // rows to match.
    void loginButtonPressed(QAbstractButton* sender) override {
        pressed << sender->property("tag").toInt();
    }
};

class CertificateList : public USBCertificatesListViewController {
public:
    QList<int> pressed;

protected:
    // Records the row instead of signing, so Sign can be pressed without a token.
    void signButtonPressed(int row) override { pressed << row; }
};

// A bridge of the platform's accessibility that keeps what reaches it. Qt's own delivery hands
// each event to every bridge plug-in when no update handler is installed.
class RecordingBridge : public QAccessibleBridge {
public:
    // No root object is needed: only the events are kept.
    void setRootObject(QAccessibleInterface*) override {}
    // Built with EARLIER_UPDATE_HANDLER, the handler installed in initTestCase does the recording
    // and this bridge ignores whatever reaches it.
    void notifyAccessibilityUpdate(QAccessibleEvent* event) override {
#ifndef EARLIER_UPDATE_HANDLER
        recordEvent(event);
#else
        Q_UNUSED(event);
#endif
    }
};

// Which screen Screen builds. ModuleList, PinCard, EmptyState and Placeholder all start from the
// module list; EmptyState saves no modules, Placeholder sends no request, PinCard opens the PIN
// card for the first module, and CertificateList pushes the certificate list on top.
enum class Kind { ModuleList, PinCard, CertificateList, EmptyState, Placeholder, Update, PdfForm };

// Two modules, so row order, bottom-up presses and deleting down to the empty state can all be
// tested; rows are expected to read "name, path".
const QList<USBTokenProviderItem> modules{
    {QStringLiteral("SoftHSM"), QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"), QString(), false,
     QString()},
    {QStringLiteral("OpenSC"), QStringLiteral("/usr/lib/opensc-pkcs11.so"), QString(), false,
     QString()},
};

// Two certificates, whose rows are expected to be named from the first two fields, such as "Signer
// One, Test CA".
const QList<USBCertificateItem> certificates{
    {QStringLiteral("Signer One"), QStringLiteral("Test CA"), QStringLiteral("00")},
    {QStringLiteral("Signer Two"), QStringLiteral("Other CA"), QStringLiteral("01")},
};

// Keeps the addresses handed to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// A window showing one screen the way the program shows it.
struct Screen {
    Window window;
    NavigationController* navigation = nullptr;
    QPointer<ModuleList> moduleList;
    QPointer<CertificateList> certificateList;
    QPointer<QMTextPopupController> card;

    // The signer tool's requests and the module store are reset on every build, since both are
    // shared across tests.
    explicit Screen(Kind kind) {
        QuillmarkDSCSignerTool::shared().clearRequests();
        if (kind != Kind::Placeholder) {
            // Every kind but Placeholder gets a pending request; with none, the module list shows
            // its placeholder instead.
            QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
        }
        USBTokenProviderStore::saveTokenProviders(
            kind == Kind::EmptyState ? QList<USBTokenProviderItem>{} : modules);
        ViewController* root = nullptr;
        switch (kind) {
        case Kind::Update: {
            auto* prompt = new UpdatePropmtViewController;
            prompt->setUpdateInfo({QStringLiteral("9.1"),
                                   QStringLiteral("https://dl.example/a.zip"),
                                   QStringLiteral("Fixes")});
            root = prompt;
            break;
        }
        case Kind::PdfForm:
            root = new USBSigningToolViewController;
            break;
        default:
            // root and moduleList are set together, so moduleList is non-null only for the kinds
            // built on the module list.
            root = moduleList = new ModuleList;
            break;
        }
        navigation = new NavigationController(root);
        window.setRootViewController(navigation);
        window.setFixedSize(600, 640);
        // The window is shown and made active before the certificate list is pushed or the card
        // opened, so those appear on a live window.
        window.show();
        QApplication::setActiveWindow(&window);
        if (kind == Kind::CertificateList) {
            certificateList = new CertificateList;
            certificateList->setCertificatesArray(certificates);
            navigation->pushViewController(certificateList);
        }
        if (kind == Kind::PinCard) {
            // The card is looked for first among the list's children, then anywhere in the window;
            // it stays null if neither holds one, and tests check it before use.
            moduleList->showPinPopup(modules.first());
            card = moduleList->findChild<QMTextPopupController*>();
            if (!card) {
                card = window.findChild<QMTextPopupController*>();
            }
        }
    }
};

QAccessibleInterface* windowInterface(Window& window) {
    return QAccessible::queryAccessibleInterface(&window);
}

// Gathers every object reached from iface through childCount and child, which is what assistive
// technology can walk to. Depth is capped at 64 so a cycle in the tree ends instead of recursing
// without limit.
void collectReachable(QAccessibleInterface* iface, QSet<const QObject*>& reached, int depth) {
    if (!iface || depth > 64) {
        return;
    }
    if (iface->object()) {
        reached.insert(iface->object());
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        collectReachable(iface->child(i), reached, depth + 1);
    }
}

// Depth-first with children in order: returns the first interface with the role, iface itself
// included, or null, with the same 64-level cap.
QAccessibleInterface* findDescendant(QAccessibleInterface* iface, QAccessible::Role role,
                                     int depth = 0) {
    if (!iface || depth > 64) {
        return nullptr;
    }
    if (iface->role() == role) {
        return iface;
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface* found = findDescendant(iface->child(i), role, depth + 1)) {
            return found;
        }
    }
    return nullptr;
}

// Names a widget in failure messages by class and objectName, for example QToolButton
// "backButton".
QString describe(const QWidget* widget) {
    return QStringLiteral("%1 \"%2\"")
        .arg(QLatin1String(widget->metaObject()->className()), widget->objectName());
}

// Everything the text change events carried, in order.
QString allChangedText() {
    // Joins every recorded change text with no separator, so the PIN test can search one string
    // for digits.
    QString all;
    for (const RecordedEvent& event : std::as_const(g_events)) {
        all += event.changedText.join(QString());
    }
    return all;
}

// What the field's accessibility interface tells about it: its texts and its text interface
// read whole and piece by piece.
QStringList everythingTheFieldTells(QLineEdit* field) {
    // Reads the field as a screen reader could: the four texts, the whole text, and for each
    // offset the text at, before and after it at each of four boundaries. A 6-character field
    // yields 4 + 1 + 6 × 4 × 3 = 77 strings, so a digit leaked by any query shows up.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    QStringList told;
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description,
                                   QAccessible::Value, QAccessible::Help}) {
        told << iface->text(kind);
    }
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        const int count = text->characterCount();
        told << text->text(0, count);
        for (int offset = 0; offset < count; ++offset) {
            for (QAccessible::TextBoundaryType boundary :
                 {QAccessible::CharBoundary, QAccessible::WordBoundary,
                  QAccessible::LineBoundary, QAccessible::NoBoundary}) {
                // start and end are written by each call but never checked; only the returned text
                // matters.
                int start = 0;
                int end = 0;
                told << text->textAtOffset(offset, boundary, &start, &end)
                     << text->textBeforeOffset(offset, boundary, &start, &end)
                     << text->textAfterOffset(offset, boundary, &start, &end);
            }
        }
    }
    return told;
}

// True only for an Alert on that very object whose name, read at delivery, equals the text
// exactly.
bool announced(const QObject* object, const QString& text) {
    for (const RecordedEvent& event : std::as_const(g_events)) {
        if (event.object == object && event.type == QAccessible::Alert && event.name == text) {
            return true;
        }
    }
    return false;
}

// A screen reader on AT-SPI speaks, of its own accord and wherever the focus is, a
// notification that appears on screen; name changes of anything else it leaves unsaid.
int timesSpokenWhereverTheFocusIs(const QString& text) {
    // Counts only Notification objects that were shown, were visible at delivery and matched the
    // text exactly.
    int times = 0;
    for (const RecordedEvent& event : std::as_const(g_events)) {
        if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
            !event.invisible && event.name == text) {
            ++times;
        }
    }
    return times;
}

// Which message statusAndErrorsAreSpokenWhereverTheFocusIs makes appear.
enum class Notice { Success, SuccessOverLoading, InvalidPin };

// The buttons of the screens, each with what pressing it does.
enum class Control {
    AddToken,
    Login,
    AddLibrary,
    Back,
    SignCertificate,
    Download,
    SelectInputFile,
    SelectOutputFolder,
    SignPdf,
};

// Maps each control to the screen that holds it; Add PKCS#11 Library lives on the empty state. The
// return after the switch is reached only by a value outside the enum.
Kind screenOf(Control control) {
    switch (control) {
    case Control::AddToken:
    case Control::Login:
        return Kind::ModuleList;
    case Control::AddLibrary:
        return Kind::EmptyState;
    case Control::Back:
    case Control::SignCertificate:
        return Kind::CertificateList;
    case Control::Download:
        return Kind::Update;
    case Control::SelectInputFile:
    case Control::SelectOutputFolder:
    case Control::SignPdf:
        return Kind::PdfForm;
    }
    return Kind::ModuleList;
}

// objectNames repeat, for instance loginButton on every row, so this returns the first one that is
// visible.
QWidget* visibleChild(QWidget* root, const QString& name) {
    for (QWidget* widget : root->findChildren<QWidget*>(name)) {
        if (widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

QWidget* controlOn(Screen& screen, Control control) {
    switch (control) {
    case Control::AddToken:
        return visibleChild(&screen.window, QStringLiteral("rightBarButton"));
    case Control::Login:
        return visibleChild(&screen.window, QStringLiteral("loginButton"));
    case Control::AddLibrary:
        return screen.moduleList->noDataView()->addDataBtn();
    case Control::Back:
        return visibleChild(&screen.window, QStringLiteral("backButton"));
    case Control::SignCertificate:
        return visibleChild(&screen.window, QStringLiteral("signButton"));
    case Control::Download:
        return screen.window.findChild<UpdatePromptView*>()->downloadButton();
    case Control::SelectInputFile:
        return visibleChild(&screen.window, QStringLiteral("selectInputFile"));
    case Control::SelectOutputFolder:
        return visibleChild(&screen.window, QStringLiteral("selectOutputFolder"));
    case Control::SignPdf:
        return visibleChild(&screen.window, QStringLiteral("sign"));
    }
    return nullptr;
}

// The PDF form with an input file and an output folder chosen, as the pickers choose them.
void chooseFileAndFolder(USBSigningToolView* form) {
    // documentPicked is called for both choices. Between the two calls, selectOutputFolder opens
    // the folder picker, and its dialog is rejected before /tmp is passed in.
    form->documentPicked(QUrl::fromLocalFile(QStringLiteral("/tmp/in.pdf")));
    form->selectOutputFolder();
    form->documentPicker()->reject();
    form->documentPicked(QUrl::fromLocalFile(QStringLiteral("/tmp")));
}

// How many times the control has done its work so far.
int timesDone(Screen& screen, Control control, const UrlRecorder& urls) {
    auto* form = screen.window.findChild<USBSigningToolView*>();
    switch (control) {
    case Control::AddToken:
    case Control::AddLibrary:
        return screen.moduleList->addTokenPresses;
    case Control::Login:
        return int(screen.moduleList->pressed.size());
    case Control::Back:
        return 2 - int(screen.navigation->viewControllers().size());
    case Control::SignCertificate:
        return int(screen.certificateList->pressed.size());
    case Control::Download:
        return int(urls.opened.size());
    case Control::SelectInputFile:
    case Control::SelectOutputFolder: {
        const USBFilePickerType wanted = control == Control::SelectInputFile
                                             ? USBFilePickerType::inputFile
                                             : USBFilePickerType::outputFolder;
        // Only a picker of the wanted type counts, so Select Input File opening the folder picker
        // would read 0. This case and the sheet case can only give 0 or 1.
        return form->documentPicker() && form->documentPickerType() == wanted ? 1 : 0;
    }
    case Control::SignPdf:
        return form->moduleListSheet() ? 1 : 0;
    }
    return -1;
}

// A window whose module list logs in for real, to the SoftHSM2 token of the test.
struct LiveModuleList {
    Window window;
    NavigationController* navigation = nullptr;
    QPointer<USBTokenProviderListController> list;

    // Unlike Screen, it uses the real list controller with the temporary token's module, so Login
    // runs a real token check and opens the real PIN card.
    LiveModuleList() {
        QuillmarkDSCSignerTool::shared().clearRequests();
        QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
        USBTokenProviderStore::saveTokenProviders(
            {{QStringLiteral("SoftHSM"), qmtest::TemporaryToken::modulePath(), QString(), false,
              QString()}});
        list = new USBTokenProviderListController;
        navigation = new NavigationController(list);
        window.setRootViewController(navigation);
        window.setFixedSize(600, 640);
        window.show();
        QApplication::setActiveWindow(&window);
    }

    // Null when row 0's widget is not a USBTokenProviderCell.
    QMButton* loginButton() const {
        auto* cell = qobject_cast<USBTokenProviderCell*>(
            list->tableView()->itemWidget(list->tableView()->item(0)));
        return cell ? cell->loginButton() : nullptr;
    }

    QMTextPopupController* card() const {
        return window.findChild<QMTextPopupController*>();
    }
};

enum class LoadingOver { CardOpening, WrongPin };

} // namespace

// Qt keeps the bridges its plug-ins make for the life of the process and never deletes them;
// held here as well, the one bridge is not lost when Qt's own list goes at exit.
QAccessibleBridge* g_recordingBridge = nullptr;

// Linked in by Q_IMPORT_PLUGIN, so Qt finds it among its accessibility bridge plug-ins; each
// create makes a new bridge and keeps the last in g_recordingBridge.
class RecordingBridgePlugin : public QAccessibleBridgePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "RecordingBridge.json")
public:
    QAccessibleBridge* create(const QString&) override {
        g_recordingBridge = new RecordingBridge;
        return g_recordingBridge;
    }
};

Q_IMPORT_PLUGIN(RecordingBridgePlugin)

class TestScreenAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void focusableControlsAreNamedAndReachable_data();
    void focusableControlsAreNamedAndReachable();
    void rowButtonsCanBePressed_data();
    void rowButtonsCanBePressed();
    void pinCardIsANamedDialogThatAnnouncesItsError();
    void statusPanelAnnouncesItsText();
    void pinNeverReachesAssistiveTechnology_data();
    void pinNeverReachesAssistiveTechnology();
    void statusAndErrorsAreSpokenWhereverTheFocusIs_data();
    void statusAndErrorsAreSpokenWhereverTheFocusIs();
    void whatScreenReadersAnnounceIsNamed_data();
    void whatScreenReadersAnnounceIsNamed();
    void updatePromptIsToldThroughItsButton();
    void buttonsAnswerEnterAndSpace_data();
    void buttonsAnswerEnterAndSpace();
    void emptyStateIsSpokenWhenTheLastModuleGoes();
    void deletionLeavesTheScreenReaderWhereTheFocusIs_data();
    void deletionLeavesTheScreenReaderWhereTheFocusIs();
    void focusStaysOnTheWayWhileLoadingShows_data();
    void focusStaysOnTheWayWhileLoadingShows();
    void loggingInAgainSaysLoadingOnce();
};

void TestScreenAccessibility::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
#ifdef EARLIER_UPDATE_HANDLER
    // The handler goes in before accessibility is switched on, so it is in place for the first
    // event.
    QAccessible::installUpdateHandler(recordEvent);
#endif
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    // Switched on through the platform integration, as a running screen reader would;
    // QAccessible::isActive must then be true for events to be delivered.
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
}

// Events from the previous test function are dropped.
void TestScreenAccessibility::init() {
    g_events.clear();
}

void TestScreenAccessibility::focusableControlsAreNamedAndReachable_data() {
    QTest::addColumn<Kind>("kind");
    QTest::newRow("module list with rows") << Kind::ModuleList;
    QTest::newRow("PIN card") << Kind::PinCard;
    QTest::newRow("certificate list") << Kind::CertificateList;
    QTest::newRow("empty state") << Kind::EmptyState;
    QTest::newRow("placeholder") << Kind::Placeholder;
    QTest::newRow("update prompt") << Kind::Update;
    QTest::newRow("PDF form") << Kind::PdfForm;
}

// A widget is checked when it is visible, enabled and takes Tab focus. It must have an interface,
// a real role (not NoRole or the generic Client), a name that is not blank, and be reachable from
// the window's interface. checked > 0 stops the test passing on a screen where nothing was
// examined.
void TestScreenAccessibility::focusableControlsAreNamedAndReachable() {
    QFETCH(Kind, kind);
    Screen screen(kind);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    if (kind == Kind::PinCard) {
        QVERIFY(screen.card);
        // Waits until the card's field has focus, so the card is fully up before the tree is
        // walked.
        QTRY_VERIFY(screen.card->textField()->hasFocus());
    }

    // The title bar shows no title: the window is named for assistive technology instead.
    QAccessibleInterface* window = windowInterface(screen.window);
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quillmark DSC Signer"));

    QSet<const QObject*> reached;
    collectReachable(window, reached, 0);
    int checked = 0;
    for (QWidget* widget : screen.window.findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus)) {
            continue;
        }
        ++checked;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(iface, qPrintable(describe(widget)));
        QVERIFY2(iface->role() != QAccessible::NoRole && iface->role() != QAccessible::Client,
                 qPrintable(describe(widget) + QStringLiteral(" has no role")));
        QVERIFY2(!iface->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(describe(widget) + QStringLiteral(" has no name")));
        QVERIFY2(reached.contains(widget),
                 qPrintable(describe(widget) + QStringLiteral(" cannot be reached")));
    }
    QVERIFY(checked > 0);
}

void TestScreenAccessibility::rowButtonsCanBePressed_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("rowNames");
    QTest::newRow("module list") << Kind::ModuleList << QStringLiteral("Login")
                                 << QStringList{
                                        QStringLiteral("SoftHSM, /usr/lib/softhsm/libsofthsm2.so"),
                                        QStringLiteral("OpenSC, /usr/lib/opensc-pkcs11.so")};
    QTest::newRow("certificate list") << Kind::CertificateList << QStringLiteral("Sign")
                                      << QStringList{QStringLiteral("Signer One, Test CA"),
                                                     QStringLiteral("Signer Two, Other CA")};
}

void TestScreenAccessibility::rowButtonsCanBePressed() {
    QFETCH(Kind, kind);
    QFETCH(QString, button);
    QFETCH(QStringList, rowNames);
    Screen screen(kind);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

    // The AccessibleListWidget is looked up under that screen's own controller, so on the
    // certificate screen its table is used and not the module list underneath.
    ViewController* list = kind == Kind::ModuleList
                               ? static_cast<ViewController*>(screen.moduleList)
                               : static_cast<ViewController*>(screen.certificateList);
    QAccessibleInterface* table =
        QAccessible::queryAccessibleInterface(list->findChild<AccessibleListWidget*>());
    QVERIFY(table);
    QCOMPARE(table->role(), QAccessible::List);
    QVERIFY(!table->text(QAccessible::Name).isEmpty());
    QCOMPARE(table->childCount(), rowNames.size());

    // Pressed bottom up, so that the order tells each row's button from the others.
    for (int row = rowNames.size() - 1; row >= 0; --row) {
        QAccessibleInterface* item = table->child(row);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), rowNames.at(row));
        // parent and indexOfChild must agree with child(row) both ways, or a screen reader moving
        // through the tree would lose its place.
        QCOMPARE(item->parent(), table);
        QCOMPARE(table->indexOfChild(item), row);

        QAccessibleInterface* push = findDescendant(item, QAccessible::PushButton);
        QVERIFY(push);
        QCOMPARE(push->text(QAccessible::Name), button);
        // The row's name comes back as the button's description, so "Login" or "Sign" alone still
        // tells which row it acts on.
        QCOMPARE(push->text(QAccessible::Description), rowNames.at(row));
        QVERIFY(push->state().focusable);
        QVERIFY(push->actionInterface());
        QVERIFY(push->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        // Pressed through the action interface, as assistive technology does, not by a click.
        push->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // Bottom-up presses give 1 then 0; a button reporting the wrong row changes this list.
    const QList<int> expected{1, 0};
    if (kind == Kind::ModuleList) {
        QTRY_COMPARE(screen.moduleList->pressed, expected);
    } else {
        QTRY_COMPARE(screen.certificateList->pressed, expected);
    }
}

void TestScreenAccessibility::pinCardIsANamedDialogThatAnnouncesItsError() {
    Screen screen(Kind::PinCard);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QVERIFY(screen.card);

    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(screen.card);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("Enter User Pin"));
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(screen.card->textField());
    QCOMPARE(field->role(), QAccessible::EditableText);
    QCOMPARE(field->text(QAccessible::Name), QStringLiteral("Enter User Pin"));
    // The field is inside the dialog, as far as assistive technology can tell.
    QSet<const QObject*> inDialog;
    collectReachable(dialog, inDialog, 0);
    QVERIFY(inDialog.contains(screen.card->textField()));

    // A wrong PIN's message is spoken when it appears, not only drawn.
    g_events.clear();
    // The message is passed bare; the footer announces it with "* " in front, as the expected name
    // shows.
    screen.card->showFooterMsg(QStringLiteral("Invalid PIN"));
    QVERIFY(announced(screen.card->footerLabel(), QStringLiteral("* Invalid PIN")));
}

void TestScreenAccessibility::statusPanelAnnouncesItsText() {
    Screen screen(Kind::CertificateList);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QTRY_COMPARE(QApplication::activeWindow(), &screen.window);

    ProgressOverlay::showSuccess(QStringLiteral("Signed successfully"));
    RKHUD* panel = ProgressOverlay::panel();
    // QTRY, because the announcement may arrive after showSuccess returns.
    QTRY_VERIFY(announced(panel->statusLabel(), QStringLiteral("Signed successfully")));
    ProgressOverlay::dismiss();
    // The panel is shared, so it is dismissed and waited out before the next test.
    QTRY_VERIFY(!panel->isVisible());
}

enum class PinEdit { Typed, Corrected, ReplacedWhole, SetByProgram, CardGoes };

void TestScreenAccessibility::pinNeverReachesAssistiveTechnology_data() {
    QTest::addColumn<QLineEdit::EchoMode>("echoMode");
    QTest::addColumn<PinEdit>("edit");
    QTest::newRow("typed") << QLineEdit::Password << PinEdit::Typed;
    QTest::newRow("corrected with backspace") << QLineEdit::Password << PinEdit::Corrected;
    QTest::newRow("selected and typed over") << QLineEdit::Password << PinEdit::ReplacedWhole;
    QTest::newRow("set by the program") << QLineEdit::Password << PinEdit::SetByProgram;
    QTest::newRow("cleared as the card goes") << QLineEdit::Password << PinEdit::CardGoes;
    QTest::newRow("no echo, typed") << QLineEdit::NoEcho << PinEdit::Typed;
    QTest::newRow("no echo, cleared as the card goes") << QLineEdit::NoEcho << PinEdit::CardGoes;
    // A field that shows its text keeps reporting it: only hidden text is masked.
    QTest::newRow("shown text, typed") << QLineEdit::Normal << PinEdit::Typed;
}

void TestScreenAccessibility::pinNeverReachesAssistiveTechnology() {
    QFETCH(QLineEdit::EchoMode, echoMode);
    QFETCH(PinEdit, edit);
    // The PIN and every replacement below are all digits, so any leaked character shows up in the
    // digit search.
    const QString pin = QStringLiteral("123456");
    Screen screen(Kind::PinCard);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QVERIFY(screen.card);
    QPointer<QLineEdit> field = screen.card->textField();
    // The echo mode is set before typing; the Normal row shows what reaches the events when the
    // text is shown.
    field->setEchoMode(echoMode);
    QTRY_VERIFY(field->hasFocus());
    // Cleared after focus settles, so only the typing and the edit that follows are examined.
    g_events.clear();

    QTest::keyClicks(field, pin);
    // Read once while the PIN is in the field, because after CardGoes the field may be deleted;
    // the QPointer is checked before the second read.
    QStringList toldWhileTyped = everythingTheFieldTells(field);
    switch (edit) {
    case PinEdit::Typed:
        break;
    case PinEdit::Corrected:
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QStringLiteral("78"));
        break;
    case PinEdit::ReplacedWhole:
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("987654"));
        break;
    case PinEdit::SetByProgram:
        // Replaces the text with no key events at all.
        field->setText(QStringLiteral("246810"));
        break;
    case PinEdit::CardGoes:
        screen.card->dismissCard();
        break;
    }
    if (field) {
        toldWhileTyped += everythingTheFieldTells(field);
    }

    const QString carried = allChangedText();
    static const QRegularExpression digit(QStringLiteral("[0-9]"));
    // The shown-text row checks the opposite: the typed 1 and 6 must appear, which proves text
    // changes are recorded at all, so the masked rows' lack of digits is meaningful.
    if (echoMode == QLineEdit::Normal) {
        QVERIFY2(carried.contains(QLatin1Char('1')) && carried.contains(QLatin1Char('6')),
                 qPrintable(carried));
        return;
    }
    // No digit may appear in any removed or inserted text an event carried, across typing,
    // correcting and the card going.
    QVERIFY2(!carried.contains(digit), qPrintable(QStringLiteral("events carried: ") + carried));
    if (echoMode == QLineEdit::Password) {
        // Masks, one per character: assistive technology still learns that a key went in.
        QVERIFY2(carried.size() >= pin.size(), qPrintable(carried));
    }
    for (const RecordedEvent& event : std::as_const(g_events)) {
        // No event's name may contain the whole PIN either, whatever object it came from.
        QVERIFY2(!event.name.contains(pin), qPrintable(event.name));
    }
    for (const QString& told : std::as_const(toldWhileTyped)) {
        QVERIFY2(!told.contains(digit), qPrintable(QStringLiteral("the field told: ") + told));
    }
}

void TestScreenAccessibility::statusAndErrorsAreSpokenWhereverTheFocusIs_data() {
    QTest::addColumn<Notice>("notice");
    QTest::addColumn<QString>("text");
    QTest::newRow("success panel") << Notice::Success << QStringLiteral("Signed successfully");
    QTest::newRow("success over the loading panel")
        << Notice::SuccessOverLoading << QStringLiteral("Signed successfully");
    QTest::newRow("wrong PIN on the card") << Notice::InvalidPin << QStringLiteral("* Invalid PIN");
}

void TestScreenAccessibility::statusAndErrorsAreSpokenWhereverTheFocusIs() {
    QFETCH(Notice, notice);
    QFETCH(QString, text);
    // Only the wrong-PIN notice needs the card; the panel notices show over the certificate list.
    Screen screen(notice == Notice::InvalidPin ? Kind::PinCard : Kind::CertificateList);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    QTRY_COMPARE(QApplication::activeWindow(), &screen.window);
    RKHUD* panel = ProgressOverlay::panel();

    switch (notice) {
    case Notice::Success:
        g_events.clear();
        ProgressOverlay::showSuccess(text);
        break;
    case Notice::SuccessOverLoading:
        ProgressOverlay::show(QStringLiteral("Loading"));
        QTRY_VERIFY(panel->isVisible());
        // With loading under it, the loading panel must be spoken once first; events are cleared
        // only after that, so the success count starts from zero.
        QTRY_COMPARE(timesSpokenWhereverTheFocusIs(QStringLiteral("Loading")), 1);
        g_events.clear();
        ProgressOverlay::showSuccess(text);
        break;
    case Notice::InvalidPin:
        QVERIFY(screen.card);
        QTRY_VERIFY(screen.card->textField()->hasFocus());
        g_events.clear();
        screen.card->showFooterMsg(QStringLiteral("Invalid PIN"));
        break;
    }
    QTRY_COMPARE(timesSpokenWhereverTheFocusIs(text), 1);
    // Once: coming on screen and then being announced must not make it heard twice.
    QTest::qWait(qRound(4000 * panel->fadeInAnimationDuration()));
    QCOMPARE(timesSpokenWhereverTheFocusIs(text), 1);
    // Texts stay as they are: what is spoken is what is shown.
    const QLabel* shown = notice == Notice::InvalidPin ? screen.card->footerLabel()
                                                       : panel->statusLabel();
    QCOMPARE(shown->text(), text);
    // The message is heard without taking focus, so focus stays where the user left it.
    QVERIFY(QApplication::focusWidget() != shown);

    ProgressOverlay::dismiss();
    QTRY_VERIFY(!panel->isVisible());
}

// Where a screen reader names what it meets, besides the controls themselves.
enum class Announced { ScreenContainer, FocusWhileLoading, PdfSheet };

// Like findDescendant but collects every match, not the first.
void collectRole(QAccessibleInterface* iface, QAccessible::Role role,
                 QList<QAccessibleInterface*>& found, int depth = 0) {
    if (!iface || depth > 64) {
        return;
    }
    if (iface->role() == role) {
        found << iface;
    }
    for (int i = 0; i < iface->childCount(); ++i) {
        collectRole(iface->child(i), role, found, depth + 1);
    }
}

void TestScreenAccessibility::whatScreenReadersAnnounceIsNamed_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Announced>("announced");
    QTest::addColumn<QString>("name"); // empty: any name
    const QString moduleListTitle = QStringLiteral("USB Token Provider list");
    // Only the module list and the PDF form's sheet have a name to match; the other rows accept
    // any name that is not blank.
    QTest::newRow("screen container, module list")
        << Kind::ModuleList << Announced::ScreenContainer << moduleListTitle;
    QTest::newRow("screen container, certificate list")
        << Kind::CertificateList << Announced::ScreenContainer << QString();
    QTest::newRow("screen container, update prompt")
        << Kind::Update << Announced::ScreenContainer << QString();
    QTest::newRow("focus while loading")
        << Kind::ModuleList << Announced::FocusWhileLoading << QString();
    QTest::newRow("PDF form's module list sheet")
        << Kind::PdfForm << Announced::PdfSheet << moduleListTitle;
}

void TestScreenAccessibility::whatScreenReadersAnnounceIsNamed() {
    QFETCH(Kind, kind);
    QFETCH(Announced, announced);
    QFETCH(QString, name);
    Screen screen(kind);
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));

    QList<QAccessibleInterface*> named;
    switch (announced) {
    case Announced::ScreenContainer:
        // Every screen container in the window's tree must be named, not just one of them.
        collectRole(windowInterface(screen.window), QAccessible::LayeredPane, named);
        QVERIFY(!named.isEmpty());
        break;
    case Announced::FocusWhileLoading: {
        ProgressOverlay::show(QStringLiteral("Loading…"));
        RKHUD* panel = ProgressOverlay::panel();
        QTRY_VERIFY(panel->isVisible());
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        // Whatever holds focus while the panel shows is what a screen reader speaks, so it must be
        // named.
        named << QAccessible::queryAccessibleInterface(focus);
        break;
    }
    case Announced::PdfSheet: {
        auto* form = screen.window.findChild<USBSigningToolView*>();
        // Sign opens the module list sheet only once a file and a folder are chosen.
        chooseFileAndFolder(form);
        form->sign();
        QVERIFY(form->moduleListSheet());
        QTRY_VERIFY(form->moduleListSheet()->isVisible());
        QAccessibleInterface* sheet =
            QAccessible::queryAccessibleInterface(form->moduleListSheet());
        QCOMPARE(sheet->role(), QAccessible::Dialog);
        named << sheet;
        break;
    }
    }
    for (QAccessibleInterface* iface : std::as_const(named)) {
        const QString told = iface->text(QAccessible::Name);
        QVERIFY2(!told.trimmed().isEmpty(),
                 qPrintable(QStringLiteral("an unnamed %1").arg(int(iface->role()))));
        if (!name.isEmpty()) {
            QCOMPARE(told, name);
        }
    }

    // The shared panel and any open dialog are cleared so the next test starts without them.
    ProgressOverlay::dismiss();
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    for (QDialog* dialog : screen.window.findChildren<QDialog*>()) {
        dialog->reject();
    }
}

void TestScreenAccessibility::updatePromptIsToldThroughItsButton() {
    Screen screen(Kind::Update);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    auto* prompt = screen.window.findChild<UpdatePromptView*>();
    QVERIFY(prompt);
    // The button is all the keyboard reaches: what the page says comes with it.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(prompt->downloadButton());
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Download new version"));
    const QString description = button->text(QAccessible::Description);
    // Title and notes must both reach the button's description, since the keyboard reaches nothing
    // else on the page.
    QVERIFY2(description.contains(QStringLiteral("New update is available!")),
             qPrintable(description));
    QVERIFY2(description.contains(QStringLiteral("Fixes")), qPrintable(description));
}

void TestScreenAccessibility::buttonsAnswerEnterAndSpace_data() {
    QTest::addColumn<Control>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const QList<std::pair<const char*, Control>> controls{
        {"Add Token", Control::AddToken},
        {"Login", Control::Login},
        {"Add PKCS#11 Library", Control::AddLibrary},
        {"back", Control::Back},
        {"Sign certificate", Control::SignCertificate},
        {"Download new version", Control::Download},
        {"Select Input File", Control::SelectInputFile},
        {"Select Output Folder", Control::SelectOutputFolder},
        {"Sign PDF", Control::SignPdf},
    };
    // Nine controls times three keys gives 27 rows.
    const QList<std::tuple<const char*, Qt::Key, Qt::KeyboardModifiers>> keys{
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"Space", Qt::Key_Space, Qt::NoModifier},
    };
    for (const auto& [label, control] : controls) {
        for (const auto& [keyName, key, modifiers] : keys) {
            QTest::addRow("%s, %s", label, keyName) << control << int(key) << int(modifiers);
        }
    }
}

void TestScreenAccessibility::buttonsAnswerEnterAndSpace() {
    QFETCH(Control, control);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    UrlRecorder urls;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    // The guard unsets the handler even when a QVERIFY returns early.
    auto unsetHandler =
        qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
    Screen screen(screenOf(control));
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    if (control == Control::SignPdf) {
        // "Sign" does its work only with a file and a folder chosen.
        auto* form = screen.window.findChild<USBSigningToolView*>();
        chooseFileAndFolder(form);
        // No sheet yet, so the 1 counted after the key press comes from the press itself.
        QVERIFY(!form->moduleListSheet());
    }
    QPointer<QWidget> target = controlOn(screen, control);
    QVERIFY(target);
    QVERIFY(target->isVisible());
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    // Focus alone must not trigger the control.
    QCOMPARE(timesDone(screen, control, urls), 0);

    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(timesDone(screen, control, urls), 1);

    // A key held down repeats its press: the button answers the first one only.
    if (key != Qt::Key_Space && target && target->isVisible()) {
        QKeyEvent repeated(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers),
                           QStringLiteral("\r"), true);
        QApplication::sendEvent(target, &repeated);
        QTest::qWait(50);
        QCOMPARE(timesDone(screen, control, urls), 1);
    }
    // Sheets and pickers the press opened go with the screen.
    for (QDialog* dialog : screen.window.findChildren<QDialog*>()) {
        dialog->reject();
    }
}

void TestScreenAccessibility::emptyStateIsSpokenWhenTheLastModuleGoes() {
    const QString sentence = Bundle::main().localizedString(
        QStringLiteral("sign.mobile.emptyScreen.noUSBManufacturersListAvailable"));
    Screen screen(Kind::ModuleList);
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    QVERIFY(!screen.moduleList->noDataView()->isVisible());
    g_events.clear();

    // While modules remain there is nothing to say.
    screen.moduleList->deleteRow(0);
    // Two modules minus one deleted leaves one.
    QCOMPARE(screen.moduleList->tokenProviderItems().size(), modules.size() - 1);
    // A short wait lets a queued announcement arrive before checking there was none.
    QTest::qWait(50);
    QCOMPARE(timesSpokenWhereverTheFocusIs(sentence), 0);

    screen.moduleList->deleteRow(0);
    QVERIFY(screen.moduleList->tokenProviderItems().isEmpty());
    QTRY_VERIFY(screen.moduleList->noDataView()->isVisible());
    // Once the last module goes, the empty-state sentence is spoken exactly once.
    QTRY_COMPARE(timesSpokenWhereverTheFocusIs(sentence), 1);
    QCOMPARE(screen.moduleList->noDataView()->noDataLabel()->text(), sentence);
}

void TestScreenAccessibility::deletionLeavesTheScreenReaderWhereTheFocusIs_data() {
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("focusedRow"); // -1: the empty state's add button
    // Deleting row 0 of two moves row 1 up into row 0; deleting row 1 leaves focus on row 0; the
    // last row leaves the add button.
    QTest::newRow("first row: the row that moved up") << 0 << 0;
    QTest::newRow("last row: the row above") << 1 << 0;
    QTest::newRow("the only row: the empty state") << -1 << -1;
}

// The screen reader follows the Focus events: the last one must name the control that has the
// focus, and none may name the bar on the way.
void TestScreenAccessibility::deletionLeavesTheScreenReaderWhereTheFocusIs() {
    QFETCH(int, deleted);
    QFETCH(int, focusedRow);
    Screen screen(Kind::ModuleList);
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    // For the only-row case, row 0 is deleted first so one module remains, and that row 0 is then
    // the one deleted.
    if (deleted < 0) {
        screen.moduleList->deleteRow(0);
        deleted = 0;
    }
    auto loginAt = [&](int row) {
        return static_cast<USBTokenProviderCell*>(screen.moduleList->tableView()->rowWidget(row))
            ->loginButton();
    };
    loginAt(deleted)->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), loginAt(deleted));
    g_events.clear();
    screen.moduleList->deleteRow(deleted);
    // Deferred deletions are delivered now, so the deleted cell is gone before focus and events
    // are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QWidget* expected = focusedRow < 0 ? screen.moduleList->noDataView()->addDataBtn()
                                       : static_cast<QWidget*>(loginAt(focusedRow));
    QCOMPARE(QApplication::focusWidget(), expected);
    QList<QObject*> stops;
    for (const RecordedEvent& event : std::as_const(g_events)) {
        if (event.type == QAccessible::Focus && event.object) {
            stops << event.object;
        }
    }
    QVERIFY(!stops.isEmpty());
    QCOMPARE(stops.last(), expected);
    // Every Focus stop is checked, not only the last, because each one is spoken.
    for (QObject* stop : std::as_const(stops)) {
        auto* widget = qobject_cast<QWidget*>(stop);
        QVERIFY2(!screen.navigation->navigationBar()->isAncestorOf(widget),
                 qPrintable(QStringLiteral("the focus stopped on ") + describe(widget)));
    }
}

void TestScreenAccessibility::focusStaysOnTheWayWhileLoadingShows_data() {
    QTest::addColumn<LoadingOver>("moment");
    QTest::newRow("the PIN card opening") << LoadingOver::CardOpening;
    QTest::newRow("a wrong PIN") << LoadingOver::WrongPin;
}

// The loading panel takes the focus while it shows and gives it back as it goes: anywhere else
// the focus stops, a screen reader speaks that control, and the card and window again.
void TestScreenAccessibility::focusStaysOnTheWayWhileLoadingShows() {
    QFETCH(LoadingOver, moment);
    qmtest::TemporaryToken token;
    // The test needs a working temporary token; its error text explains a failure to make one.
    QVERIFY2(token.isValid(), qPrintable(token.errorText()));
    LiveModuleList screen;
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    QMButton* login = screen.loginButton();
    QVERIFY(login);
    login->setFocus(Qt::TabFocusReason);

    if (moment == LoadingOver::WrongPin) {
        QTest::keyClick(login, Qt::Key_Space);
        // Real token operations, so the waits allow up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(screen.card() && screen.card()->textField()->hasFocus(), 10000);
        QTest::keyClicks(screen.card()->textField(), QStringLiteral("999999"));
        // Cleared after the wrong PIN is typed, so only the events from submitting it count.
        g_events.clear();
        QTest::keyClick(screen.card()->textField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(screen.card()->footerLabel()->text(),
                                  QStringLiteral("* Invalid PIN"), 10000);
    } else {
        // Cleared before Login is pressed, so the stops start with the press.
        g_events.clear();
        QTest::keyClick(login, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(screen.card(), 10000);
    }
    QMTextPopupController* card = screen.card();
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QTRY_VERIFY(card->textField()->hasFocus());

    QList<QObject*> stops;
    for (const RecordedEvent& event : std::as_const(g_events)) {
        if (event.type == QAccessible::Focus && event.object) {
            stops << event.object;
        }
    }
    QVERIFY(!stops.isEmpty());
    QCOMPARE(stops.last(), card->textField());
    for (QObject* stop : std::as_const(stops)) {
        auto* widget = qobject_cast<QWidget*>(stop);
        // Allowed stops are the loading panel's control views, the Login button only when the card
        // is opening (focus starts there), and the card or anything inside it.
        const bool onTheWay = qobject_cast<RKHUDControlView*>(stop) ||
                              (moment == LoadingOver::CardOpening && stop == login) ||
                              stop == card || card->isAncestorOf(widget);
        QVERIFY2(onTheWay, qPrintable(QStringLiteral("the focus stopped on ") + describe(widget)));
    }
}

// Pressing Login on a token already listed goes straight to its certificates: "Loading" is
// said once, not once for the check and again for the listing.
void TestScreenAccessibility::loggingInAgainSaysLoadingOnce() {
    qmtest::TemporaryToken token;
    // The token gets the test certificates, so a correct PIN leads on to the certificate list.
    QVERIFY2(token.importTestPki(qmtest::TestPki::shared()), qPrintable(token.errorText()));
    LiveModuleList screen;
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(screen.card() && screen.card()->textField()->hasFocus(), 10000);
    QTest::keyClicks(screen.card()->textField(),
                     QString::fromLatin1(qmtest::TemporaryToken::kUserPin));
    QTest::keyClick(screen.card()->textField(), Qt::Key_Return);
    // The first login goes through the card; the list is then popped so Login can be pressed again
    // on the now-known token.
    QTRY_VERIFY_WITH_TIMEOUT(screen.navigation->topViewController() != screen.list, 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QVERIFY(screen.navigation->popViewController());
    QTRY_COMPARE(screen.navigation->topViewController(), screen.list.data());

    // Only the second login's events count.
    g_events.clear();
    QTest::mouseClick(screen.loginButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(screen.navigation->topViewController() != screen.list, 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QTest::qWait(100); // anything still on its way
    // Loading must be spoken exactly once for the second login.
    QCOMPARE(timesSpokenWhereverTheFocusIs(
                 QMString::localized(QStringLiteral("sign.mobile.common.loading"))),
             1);
}

QTEST_MAIN(TestScreenAccessibility)
#include "tst_ScreenAccessibility.moc"
