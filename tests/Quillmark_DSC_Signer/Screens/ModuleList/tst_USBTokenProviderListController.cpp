#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Configuration.h"
#include "FakePkcs11Exports.h"
#include "FileAccessPrivileges.h"
#include "FirstFrame.h"
#include "HttpsTestServer.h"
#include "MemorySecret.h"
#include "NavigationController.h"
#include "Palette.h"
#include "PlaceHolderView.h"
#include "ProgressOverlay.h"
#include "QMButton.h"
#include "QMTextPopupController.h"
#include "QNoDataView.h"
#include "QuillmarkDSCSignerTool.h"
#include "SettingsFolder.h"
#include "TemporaryToken.h"
#include "TestPki.h"
#include "USBSigningManager.h"
#include "USBTokenProviderCell.h"
#include "USBTokenProviderListController.h"
#include "USBSigningManager.h"
#include "USBTokenProviderStore.h"
#include "Window.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>


#include <algorithm>

namespace {

const QString storageKey = QStringLiteral("USBSign_TokenProviderList");

// A window with a fresh module list as its root, as the scene delegate makes it.
struct Screen {
    Window window;
    NavigationController* navigation = nullptr;
    QPointer<USBTokenProviderListController> list;

    Screen() {
        list = new USBTokenProviderListController;
        navigation = new NavigationController(list);
        window.setRootViewController(navigation);
        window.setFixedSize(600, 640);
        window.show();
    }
};

qmtest::ScriptedResponse updateDocument(const char* version) {
    return qmtest::ScriptedResponse::json(
        QByteArray(R"({"latest_version":")") + version +
        R"(","download_url":"https://dl.example/a.zip","release_notes":"New things"})");
}

QList<USBTokenProviderItem> stored() {
    return USBTokenProviderStore::loadTokenProviders().value_or(QList<USBTokenProviderItem>{
        {QStringLiteral("<nothing stored>"), QString(), std::nullopt, false, QString()}});
}

USBTokenProviderCell* cellAt(USBTokenProviderListController* list, int row) {
    return qobject_cast<USBTokenProviderCell*>(
        list->tableView()->itemWidget(list->tableView()->item(row)));
}

// Presses the first row's Login and waits for the PIN card with its field focused (null when
// it does not come).
QPointer<QMTextPopupController> openPinCard(Screen& screen) {
    screen.window.activateWindow();
    if (!QTest::qWaitForWindowActive(&screen.window)) {
        return nullptr;
    }
    QTest::mouseClick(cellAt(screen.list, 0)->loginButton(), Qt::LeftButton);
    QPointer<QMTextPopupController> card;
    const bool focused = QTest::qWaitFor(
        [&] {
            card = screen.window.findChild<QMTextPopupController*>();
            return card && card->textField()->hasFocus();
        },
        10000);
    return focused ? card : nullptr;
}

QMessageBox* openAlert(QWidget* screen) {
    const auto boxes = screen->findChildren<QMessageBox*>(QStringLiteral("alert"));
    return boxes.isEmpty() ? nullptr : boxes.last();
}

// The C_Login calls the misbehaving test module has passed on so far, -1 when it is not loaded.
int loginsThroughTheTestModule() {
    auto logins = qmtest::fakePkcs11Function<int()>("QMFakePkcs11Logins");
    return logins ? logins() : -1;
}

enum class PinOutcome { Right, WrongThenCancel, Cancelled };
enum class Send { Return, KeypadEnter, DoneButton };

} // namespace

class TestUSBTokenProviderListController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void withoutRequestOnlyThePlaceholderShows_data();
    void withoutRequestOnlyThePlaceholderShows();
    void emptyListShowsTheEmptyState();
    void addingARealModuleAppendsAndSaves();
    void sameLibraryTwiceGivesTwoRows();
    void changeThatCannotBeStoredIsNotShown_data();
    void changeThatCannotBeStoredIsNotShown();
    void fileThatIsNotAModuleShowsTheError_data();
    void fileThatIsNotAModuleShowsTheError();
    void deletingThroughTheContextMenuAndTheDeleteKey();
    void focusStaysInTheListAfterADeletion_data();
    void focusStaysInTheListAfterADeletion();
    void loadsTheStoredList();
    void unreadableStoredListGivesTheEmptyState();
    void addButtonsOpenThePickerInUsrLocalLib();
    void screenClosedDuringTheProbeStillHidesTheOverlay();
    void failedTokenCheckShowsItsAlertAndNoCard_data();
    void failedTokenCheckShowsItsAlertAndNoCard();
    void updateCheckReportsANewerVersion();
    void firstUpdateCheckWaitsForTheWindowsFirstFrame();
    void screenFollowsAppearanceSwitch();
    void pinCardKeepsFocusAndFadesOutOnSuccess();
    void focusGoesOnWhereTheUserWasAfterThePinCard_data();
    void focusGoesOnWhereTheUserWasAfterThePinCard();
    void addingAMisbehavingModuleShowsTheReason();
    void probeStartedFromThePickerShowsItsPanelOverTheScreen();
    void failedLoginNotOfThePinShowsAnAlert_data();
    void failedLoginNotOfThePinShowsAnAlert();
    void pinLeavesNoTraceInMemory_data();
    void pinLeavesNoTraceInMemory();
    void rejectedPinIsNotSentAgainUnchanged_data();
    void rejectedPinIsNotSentAgainUnchanged();

private:
    std::unique_ptr<qmtest::TemporaryToken> m_token;
};

void TestUSBTokenProviderListController::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    // As the program has it: with a name, QSettings starts out without an access error.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmark"));
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    m_token = std::make_unique<qmtest::TemporaryToken>();
    QVERIFY2(m_token->isValid(), qPrintable(m_token->errorText()));
}

void TestUSBTokenProviderListController::init() {
    // The last test's tokens are let go on the token pool; a token made next is filled only once
    // its module has been finalised.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QSettings().remove(storageKey);
    QuillmarkDSCSignerTool::shared().clearRequests();
    QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
}

void TestUSBTokenProviderListController::withoutRequestOnlyThePlaceholderShows_data() {
    QTest::addColumn<QList<USBTokenProviderItem>>("modules");
    QTest::newRow("modules stored") << QList<USBTokenProviderItem>{
        {QStringLiteral("Maker"), QStringLiteral("/lib/a.so"), QString(), false, QString()}};
    // The list's empty state, with its add button, belongs under the cover just as much.
    QTest::newRow("no module stored") << QList<USBTokenProviderItem>{};
}

void TestUSBTokenProviderListController::withoutRequestOnlyThePlaceholderShows() {
    QFETCH(QList<USBTokenProviderItem>, modules);
    QuillmarkDSCSignerTool::shared().clearRequests();
    USBTokenProviderStore::saveTokenProviders(modules);
    Screen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

    PlaceHolderView* cover = screen.list->placeHolderView();
    QCOMPARE(cover->parentWidget(), screen.navigation);
    QVERIFY(cover->isVisible());
    QCOMPARE(cover->geometry(), screen.navigation->rect());
    QVERIFY(!screen.list->tableView()->isVisible());
    QVERIFY(!screen.list->tableView()->isEnabled());
    QVERIFY(!screen.list->noDataView()->isVisible());
    QVERIFY(!screen.navigation->navigationBar()->isVisible());
    QVERIFY(screen.list->rightBarButtonItem() == nullptr);
    QCOMPARE(screen.list->title(), QStringLiteral("USB Token Provider list"));

    // Nothing under the cover can be reached from the keyboard either.
    for (QWidget* widget : screen.window.findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
            QVERIFY2(widget == cover || cover->isAncestorOf(widget),
                     qPrintable(widget->metaObject()->className() + QStringLiteral(" ") +
                                widget->objectName() + QStringLiteral(" is outside the cover")));
        }
    }
}

void TestUSBTokenProviderListController::emptyListShowsTheEmptyState() {
    Screen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    USBTokenProviderListController* list = screen.list;

    QVERIFY(!list->placeHolderView()->isVisible());
    QCOMPARE(list->rightBarButtonItem()->text(), QStringLiteral("Add Token"));
    QCOMPARE(list->tableView()->count(), 0);
    QCOMPARE(list->titleForHeader(), QString());
    QCOMPARE(list->noDataView()->parentWidget(), list);
    QVERIFY(list->noDataView()->isVisible());
    QVERIFY(list->noDataView()->addDataBtn()->isVisible());
    QCOMPARE(list->noDataView()->noDataLabel()->text(),
             Bundle::main().localizedString(
                 QStringLiteral("sign.mobile.emptyScreen.noUSBManufacturersListAvailable")));
    // Nothing was stored on a first launch.
    QVERIFY(!QSettings().contains(storageKey));
}

void TestUSBTokenProviderListController::addingARealModuleAppendsAndSaves() {
    Screen screen;
    USBTokenProviderListController* list = screen.list;
    const QString module = qmtest::TemporaryToken::modulePath();

    list->didPickDocuments({module, QStringLiteral("/ignored/second.so")});
    QTRY_COMPARE(list->tokenProviderItems().size(), 1);

    const USBTokenProviderItem item = list->tokenProviderItems().first();
    QCOMPARE(item.dylibPath, module);
    QVERIFY2(item.manufacturerName.contains(QStringLiteral("SoftHSM")),
             qPrintable(item.manufacturerName));
    QVERIFY(item.description.has_value());
    QVERIFY(!item.isLoggedIn);
    QCOMPARE(item.lastPathcomponent, QString());

    // The row, the header, no empty state, and the list stored.
    QCOMPARE(list->tableView()->count(), 1);
    USBTokenProviderCell* cell = cellAt(list, 0);
    QCOMPARE(cell->textLabel()->text(), item.manufacturerName);
    QCOMPARE(cell->detailTextLabel()->text(), module);
    QCOMPARE(cell->loginButton()->text(), QStringLiteral("Login"));
    QCOMPARE(cell->loginButton()->size(), QSize(80, 30));
    QCOMPARE(list->tableView()->visualItemRect(list->tableView()->item(0)).height(), 80);
    QCOMPARE(list->titleForHeader(), QStringLiteral("PKCS#11 Modules and Tokens"));
    QVERIFY(list->noDataView()->parentWidget() == nullptr);
    QCOMPARE(stored(), list->tokenProviderItems());
    QVERIFY(!openAlert(list));
}

void TestUSBTokenProviderListController::sameLibraryTwiceGivesTwoRows() {
    Screen screen;
    const QString module = qmtest::TemporaryToken::modulePath();
    screen.list->didPickDocuments({module});
    QTRY_COMPARE(screen.list->tokenProviderItems().size(), 1);
    screen.list->didPickDocuments({module});
    QTRY_COMPARE(screen.list->tokenProviderItems().size(), 2);
    QCOMPARE(screen.list->tableView()->count(), 2);
    QCOMPARE(stored().size(), 2);
    QCOMPARE(stored().at(0).dylibPath, stored().at(1).dylibPath);

    // Picking nothing changes nothing.
    screen.list->didPickDocuments({});
    QTest::qWait(50);
    QCOMPARE(screen.list->tokenProviderItems().size(), 2);
}

void TestUSBTokenProviderListController::changeThatCannotBeStoredIsNotShown_data() {
    QTest::addColumn<qmtest::SettingsFault>("fault");
    QTest::newRow("settings file is a folder") << qmtest::SettingsFault::FileIsAFolder;
    QTest::newRow("read-only settings file") << qmtest::SettingsFault::ReadOnlyFile;
}

void TestUSBTokenProviderListController::changeThatCannotBeStoredIsNotShown() {
    QFETCH(qmtest::SettingsFault, fault);
    if (!qmtest::SettingsFolder::stopsRoot(fault)) {
        QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    }
    qmtest::SettingsFolder settings;
    QVERIFY(settings.isValid());
    QList<USBTokenProviderItem> before;
    if (fault != qmtest::SettingsFault::FileIsAFolder) {
        before = {
            {QStringLiteral("Kept"), QStringLiteral("/lib/kept.so"), QString(), false, QString()}};
        USBTokenProviderStore::saveTokenProviders(before);
    }
    const QVariant storedBytes = settings.onDisk(storageKey).value_or(QVariant());
    QVERIFY(settings.introduce(fault));
    auto repair = qScopeGuard([&] { settings.repair(); });

    Screen screen;
    QCOMPARE(screen.list->tokenProviderItems(), before);
    const QString notSaved =
        Bundle::main().localizedString(QStringLiteral("sign.mobile.error.tokenListNotSaved"));
    const auto expectAlertAndNoChange = [&] {
        QTRY_VERIFY(openAlert(screen.list));
        QMessageBox* alert = openAlert(screen.list);
        QVERIFY2(alert->text().startsWith(notSaved), qPrintable(alert->text()));
        QVERIFY2(alert->text().contains(settings.userFile()), qPrintable(alert->text()));
        QCOMPARE(screen.list->tokenProviderItems(), before);
        QCOMPARE(screen.list->tableView()->count(), before.size());
        QCOMPARE(screen.list->noDataView()->isVisible(), before.isEmpty());
        alert->buttons().first()->click();
        QTRY_VERIFY(!openAlert(screen.list));
    };
    // The second Add Token meets what Qt's cache of the file kept from the first.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        screen.list->didPickDocuments({qmtest::TemporaryToken::modulePath()});
        expectAlertAndNoChange();
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    // Removing a module is refused the same way: its row stays while the stored list has it.
    if (!before.isEmpty()) {
        screen.list->deleteRow(0);
        expectAlertAndNoChange();
        if (QTest::currentTestFailed()) {
            return;
        }
    }
    // The next screen (a deep link brings one) shows what is stored.
    Screen next;
    QCOMPARE(next.list->tokenProviderItems(), before);

    repair.dismiss();
    settings.repair();
    QCOMPARE(settings.onDisk(storageKey), std::optional<QVariant>(storedBytes));
}

void TestUSBTokenProviderListController::fileThatIsNotAModuleShowsTheError_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::newRow("text file") << QByteArray("not a library\n") << true;
    QTest::newRow("missing file") << QByteArray() << false;
}

void TestUSBTokenProviderListController::fileThatIsNotAModuleShowsTheError() {
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("libnot-a-module.so"));
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    Screen screen;
    screen.list->didPickDocuments({path});
    QTRY_VERIFY(openAlert(screen.list));
    QMessageBox* alert = openAlert(screen.list);
    QVERIFY2(!alert->text().isEmpty(), "the alert carries the token manager's error");
    QCOMPARE(alert->buttons().size(), 1);
    QVERIFY(screen.list->tokenProviderItems().isEmpty());
    QVERIFY(!QSettings().contains(storageKey));
    QVERIFY(screen.list->noDataView()->isVisible());
    QVERIFY(!ProgressOverlay::panel()->isVisible());
}

void TestUSBTokenProviderListController::deletingThroughTheContextMenuAndTheDeleteKey() {
    const QList<USBTokenProviderItem> items{
        {QStringLiteral("First"), QStringLiteral("/lib/first.so"), QString(), false, QString()},
        {QStringLiteral("Second"), QStringLiteral("/lib/second.so"), std::nullopt, false,
         QString()},
        {QStringLiteral("Third"), QStringLiteral("/lib/third.so"), QString(), false, QString()},
    };
    USBTokenProviderStore::saveTokenProviders(items);
    Screen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    USBTokenProviderListController* list = screen.list;
    QCOMPARE(list->tableView()->count(), 3);

    // The context menu of the first row holds one action, "move to trash".
    QWidget* viewport = list->tableView()->viewport();
    const QPoint inFirstRow =
        list->tableView()->visualItemRect(list->tableView()->item(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, inFirstRow,
                            viewport->mapToGlobal(inFirstRow));
    QApplication::sendEvent(viewport, &event);
    QMenu* menu = list->findChild<QMenu*>(QStringLiteral("rowContextMenu"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(),
             Bundle::main().localizedString(QStringLiteral("sign.mobile.requests.moveToTrash")));
    menu->actions().first()->trigger();

    QCOMPARE(list->tokenProviderItems(), items.mid(1));
    QCOMPARE(stored(), items.mid(1));
    // The remaining rows' Login buttons name the rows they are now in.
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(cellAt(list, row)->loginButton()->property("tag").toInt(), row);
        QCOMPARE(cellAt(list, row)->textLabel()->text(), items.at(row + 1).manufacturerName);
    }

    // Deleting from the keyboard is two steps as well: Delete opens the same menu for the
    // current row (or the row of the focused Login button), and only its choice removes.
    // Backspace does nothing at all.
    auto pressOn = [&](QWidget* target, Qt::Key key) -> QMenu* {
        for (QMenu* open : list->findChildren<QMenu*>(QStringLiteral("rowContextMenu"))) {
            open->close();
            delete open;
        }
        QTest::keyClick(target, key);
        return list->findChild<QMenu*>(QStringLiteral("rowContextMenu"));
    };
    list->tableView()->setFocus();
    list->tableView()->setCurrentRow(1);
    QVERIFY(!pressOn(list->tableView(), Qt::Key_Backspace));
    QCOMPARE(list->tokenProviderItems(), items.mid(1));
    QVERIFY(!pressOn(cellAt(list, 1)->loginButton(), Qt::Key_Backspace));
    QCOMPARE(list->tokenProviderItems(), items.mid(1));
    menu = pressOn(list->tableView(), Qt::Key_Delete);
    QVERIFY(menu);
    QCOMPARE(list->tokenProviderItems(), items.mid(1));
    QCOMPARE(menu->actions().size(), 1);
    // Opened from the keyboard, the menu has its choice selected: Return takes it.
    QCOMPARE(menu->activeAction(), menu->actions().first());
    QTest::keyClick(menu, Qt::Key_Return);
    QCOMPARE(list->tokenProviderItems(), items.mid(1, 1));
    menu = pressOn(cellAt(list, 0)->loginButton(), Qt::Key_Delete);
    QVERIFY(menu);
    QCOMPARE(list->tokenProviderItems(), items.mid(1, 1));
    QCOMPARE(menu->activeAction(), menu->actions().first());
    menu->actions().first()->trigger();

    // The last deletion brings the empty state back and stores an empty list, not nothing.
    QVERIFY(list->tokenProviderItems().isEmpty());
    QVERIFY(list->noDataView()->isVisible());
    QCOMPARE(list->titleForHeader(), QString());
    QVERIFY(QSettings().contains(storageKey));
    QCOMPARE(stored(), QList<USBTokenProviderItem>{});
}

void TestUSBTokenProviderListController::focusStaysInTheListAfterADeletion_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("deleted");
    // The row whose Login has the focus afterwards, by its title; empty: the empty state's
    // add button.
    QTest::addColumn<QString>("focusedRow");
    QTest::newRow("first of three: the row that moved up") << 3 << 0 << QStringLiteral("Row 1");
    QTest::newRow("middle of three: the row that moved up") << 3 << 1 << QStringLiteral("Row 2");
    QTest::newRow("last of three: the row above") << 3 << 2 << QStringLiteral("Row 1");
    QTest::newRow("the only one: the empty state") << 1 << 0 << QString();
}

void TestUSBTokenProviderListController::focusStaysInTheListAfterADeletion() {
    QFETCH(int, rows);
    QFETCH(int, deleted);
    QFETCH(QString, focusedRow);
    QList<USBTokenProviderItem> items;
    for (int row = 0; row < rows; ++row) {
        items.append({QStringLiteral("Row %1").arg(row), QStringLiteral("/lib/row%1.so").arg(row),
                      QString(), false, QString()});
    }
    USBTokenProviderStore::saveTokenProviders(items);
    Screen screen;
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));

    // The menu's choice (opened with Delete, above) removes the row once the menu has given
    // the focus back to the row's Login.
    QMButton* login = cellAt(screen.list, deleted)->loginButton();
    login->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), login);
    QList<QPointer<QWidget>> focusedOnTheWay;
    const auto tracking = connect(qApp, &QApplication::focusChanged, this,
                                  [&](QWidget*, QWidget* now) { focusedOnTheWay.append(now); });
    screen.list->deleteRow(deleted);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the row's widgets
    disconnect(tracking);
    QCOMPARE(screen.list->tokenProviderItems().size(), rows - 1);

    QWidget* expected = nullptr;
    int expectedRow = -1;
    if (focusedRow.isEmpty()) {
        QVERIFY(screen.list->noDataView()->isVisible());
        expected = screen.list->noDataView()->addDataBtn();
    } else {
        for (int row = 0; row < screen.list->tableView()->count(); ++row) {
            if (cellAt(screen.list, row)->textLabel()->text() == focusedRow) {
                expected = cellAt(screen.list, row)->loginButton();
                expectedRow = row;
            }
        }
    }
    QVERIFY(expected);
    QCOMPARE(QApplication::focusWidget(), expected);
    QVERIFY(expected->isVisible());
    // Delete on the list goes on from the same row.
    QCOMPARE(screen.list->tableView()->currentRow(), expectedRow);
    // Straight there: a screen reader names nothing on the way, the bar's Add Token least.
    for (const QPointer<QWidget>& widget : focusedOnTheWay) {
        QVERIFY2(!widget || !screen.navigation->navigationBar()->isAncestorOf(widget),
                 qPrintable(widget->objectName() + u' ' + widget->metaObject()->className()));
    }
}

void TestUSBTokenProviderListController::loadsTheStoredList() {
    const QList<USBTokenProviderItem> items{{QStringLiteral("Vendor"),
                                             QStringLiteral("/opt/v/libv.so"), QStringLiteral("d"),
                                             false, QString()}};
    USBTokenProviderStore::saveTokenProviders(items);
    Screen screen;
    QCOMPARE(screen.list->tokenProviderItems(), items);
    QCOMPARE(screen.list->tableView()->count(), 1);
    QVERIFY(screen.list->noDataView()->parentWidget() == nullptr);
}

void TestUSBTokenProviderListController::unreadableStoredListGivesTheEmptyState() {
    QSettings().setValue(storageKey, QByteArray("not a property list"));
    Screen screen;
    QVERIFY(screen.list->tokenProviderItems().isEmpty());
    QVERIFY(screen.list->noDataView()->isVisible());
    // Reading does not touch the stored value.
    QCOMPARE(QSettings().value(storageKey).toByteArray(), QByteArray("not a property list"));
}

void TestUSBTokenProviderListController::addButtonsOpenThePickerInUsrLocalLib() {
    Screen screen;
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

    auto openPicker = [&](auto press) -> QFileDialog* {
        press();
        QFileDialog* picker = screen.list->findChild<QFileDialog*>(QStringLiteral("modulePicker"));
        return picker;
    };
    for (int way = 0; way < 2; ++way) {
        QFileDialog* picker = openPicker([&] {
            if (way == 0) {
                QTest::mouseClick(screen.list->noDataView()->addDataBtn(), Qt::LeftButton);
            } else {
                QTest::mouseClick(screen.navigation->rightButton(), Qt::LeftButton);
            }
        });
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->fileMode(), QFileDialog::ExistingFile);
        if (QFileInfo::exists(QStringLiteral("/usr/local/lib"))) {
            QCOMPARE(picker->directory().absolutePath(), QStringLiteral("/usr/local/lib"));
        }
        // Cancelling changes nothing.
        picker->reject();
        QTRY_VERIFY(!screen.list->findChild<QFileDialog*>(QStringLiteral("modulePicker")));
        QVERIFY(screen.list->tokenProviderItems().isEmpty());
    }
}

void TestUSBTokenProviderListController::screenClosedDuringTheProbeStillHidesTheOverlay() {
    auto screen = std::make_unique<Screen>();
    screen->list->didPickDocuments({qmtest::TemporaryToken::modulePath()});
    screen.reset();
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QTest::qWait(100);
    QVERIFY(!QSettings().contains(storageKey));
}

void TestUSBTokenProviderListController::failedTokenCheckShowsItsAlertAndNoCard_data() {
    QTest::addColumn<QString>("module");     // empty: a library that does not exist
    QTest::addColumn<QByteArray>("failing"); // the fake module's failing call
    QTest::addColumn<QString>("alertText");
    QTest::addColumn<bool>("exact"); // otherwise the kit's text holds it
    QTest::newRow("no such library")
        << QString() << QByteArray() << "USB Token not detected." << true;
    QTest::newRow("module that does not initialise")
        << QStringLiteral(QM_FAKE_PKCS11_MODULE) << QByteArray("initialize")
        << "USB Token not detected." << true;
    QTest::newRow("discovery fails")
        << QStringLiteral(QM_FAKE_PKCS11_MODULE) << QByteArray("getinfo")
        << "C_GetInfo: CKR_DEVICE_ERROR" << false;
    // Once the panel stayed up for ever: the job ended in an exception, not an error.
    QTest::newRow("2^40 slots") << QStringLiteral(QM_FAKE_PKCS11_MODULE) << QByteArray("slot-count")
                                << "The module reports 1099511627776 slots" << false;
}

void TestUSBTokenProviderListController::failedTokenCheckShowsItsAlertAndNoCard() {
    QFETCH(QString, module);
    QFETCH(QByteArray, failing);
    QFETCH(QString, alertText);
    QFETCH(bool, exact);
    QTemporaryDir dir;
    if (module.isEmpty()) {
        module = dir.filePath(QStringLiteral("libno-such-module.so"));
    }
    qputenv("QM_FAKE_PKCS11_FAIL", failing);
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("Maker"), module, QString(), false, QString()}});

    Screen screen;
    QCOMPARE(screen.list->tokenProviderItems().size(), 1);
    QMButton* login = cellAt(screen.list, 0)->loginButton();
    QTest::mouseClick(login, Qt::LeftButton);

    QTRY_VERIFY(openAlert(screen.list));
    QMessageBox* alert = openAlert(screen.list);
    if (exact) {
        QCOMPARE(alert->text(), alertText);
    } else {
        QVERIFY2(alert->text().contains(alertText), qPrintable(alert->text()));
    }
    QCOMPARE(alert->buttons().size(), 1);
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    alert->buttons().first()->click();

    // No PIN card, now or once the overlay's hiding has run its course; nothing pushed.
    QTest::qWait(500);
    QVERIFY(screen.window.findChildren<QMTextPopupController*>().isEmpty());
    QCOMPARE(screen.navigation->viewControllers().size(), 1);
    QCOMPARE(screen.list->tokenProviderItems().size(), 1); // the module stays
}

void TestUSBTokenProviderListController::updateCheckReportsANewerVersion() {
    qmtest::HttpsTestServer server;
    QVERIFY(server.listen());
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"), server.caCertificatePath());
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               server.url(QStringLiteral("/latest-version.json")));

    // The same version as the program: nothing to report.
    server.route("GET", "/latest-version.json", updateDocument("1.0.0"));
    {
        Screen screen;
        QSignalSpy reported(screen.list, &USBTokenProviderListController::updateAvailable);
        QVERIFY(server.waitForRequests(1));
        QTest::qWait(200);
        QCOMPARE(reported.count(), 0);
        // The screen replaces nothing itself.
        QCOMPARE(screen.window.rootViewController(), screen.navigation);
    }

    // A newer one: reported by every new module list, with what the document says.
    server.route("GET", "/latest-version.json", updateDocument("1.1"));
    for (int load = 0; load < 2; ++load) {
        Screen screen;
        QSignalSpy reported(screen.list, &USBTokenProviderListController::updateAvailable);
        QTRY_COMPARE(reported.count(), 1);
        const auto info = reported.first().first().value<UpdateInfo>();
        QCOMPARE(info.latest_version, QStringLiteral("1.1"));
        QCOMPARE(info.release_notes, QStringLiteral("New things"));
        QCOMPARE(screen.window.rootViewController(), screen.navigation);
    }
    QCOMPARE(server.requests().size(), 3);

    // A screen gone before the answer reports nothing.
    {
        auto* gone = new USBTokenProviderListController;
        NavigationController loose(gone);
        QSignalSpy reported(gone, &USBTokenProviderListController::updateAvailable);
        delete gone;
        QVERIFY(server.waitForRequests(4));
        QTest::qWait(200);
        QCOMPARE(reported.count(), 0);
    }

    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
}

void TestUSBTokenProviderListController::firstUpdateCheckWaitsForTheWindowsFirstFrame() {
    qmtest::HttpsTestServer server;
    QVERIFY(server.listen());
    Configuration::setOverride(QStringLiteral("ExtraTrustedCAFile"), server.caCertificatePath());
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"),
                               server.url(QStringLiteral("/latest-version.json")));
    server.route("GET", "/latest-version.json", updateDocument("1.1"));

    // As at start-up: the window is awaited before its first screen loads.
    Window window;
    window.setFixedSize(600, 640);
    FirstFrame::shared().awaitFirstFrameOf(&window);
    auto* list = new USBTokenProviderListController;
    QSignalSpy reported(list, &USBTokenProviderListController::updateAvailable);
    window.setRootViewController(new NavigationController(list));
    QVERIFY(!server.waitForRequests(1, 300));

    window.show();
    QVERIFY(server.waitForRequests(1));
    // The answer still reaches the screen.
    QTRY_COMPARE(reported.count(), 1);
    QTest::qWait(200);
    QCOMPARE(server.requests().size(), 1);

    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
}

void TestUSBTokenProviderListController::screenFollowsAppearanceSwitch() {
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("Maker"), QStringLiteral("/lib/a.so"), QString(), false, QString()}});
    const QPalette original = QApplication::palette();
    Screen screen;
    // The screen's own background and its header follow, not only the rows and the empty
    // state drawn over it.
    for (const auto& [palette, scheme] : {std::pair{qmtest::darkAppearance(), ColorScheme::Dark},
                                          std::pair{qmtest::lightAppearance(), ColorScheme::Light},
                                          std::pair{qmtest::darkAppearance(), ColorScheme::Dark}}) {
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        QCOMPARE(screen.list->palette().color(QPalette::Window),
                 Palette::screenBackgroundColor().resolved(scheme));
        QCOMPARE(screen.list->findChild<QLabel*>(QStringLiteral("sectionHeader"))
                     ->palette()
                     .color(QPalette::WindowText),
                 Palette::secondaryTextColor().resolved(scheme));
        QCOMPARE(cellAt(screen.list, 0)->textLabel()->palette().color(QPalette::WindowText),
                 Palette::primaryTextColor().resolved(scheme));
        QCOMPARE(cellAt(screen.list, 0)->detailTextLabel()->palette().color(QPalette::WindowText),
                 Palette::secondaryTextColor().resolved(scheme));
    }
    QApplication::setPalette(original);
}

void TestUSBTokenProviderListController::pinCardKeepsFocusAndFadesOutOnSuccess() {
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("SoftHSM"), qmtest::TemporaryToken::modulePath(), QString(), false,
          QString()}});
    Screen screen;
    const QPointer<QMTextPopupController> card = openPinCard(screen);
    QVERIFY(card);
    QTRY_COMPARE(card->cardAlpha(), 1.0);
    QLineEdit* pin = card->textField();
    QVERIFY(pin->hasFocus());

    // A wrong PIN: the progress panel comes and goes, the card says so, and typing goes on in
    // the PIN field without a click.
    QTest::keyClicks(pin, QStringLiteral("999999"));
    QTest::keyClick(pin, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(card->footerLabel()->text(), QStringLiteral("* Invalid PIN"), 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QTRY_VERIFY(pin->hasFocus());

    // The right PIN: the card fades out as it closes, then the certificate list shows.
    pin->clear();
    QTest::keyClicks(pin, QString::fromLatin1(qmtest::TemporaryToken::kUserPin));
    QList<qreal> alphas;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (card) {
            alphas << card->cardAlpha();
        }
    });
    sampler.start(5);
    QTest::keyClick(pin, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen.navigation->topViewController() != screen.list, 10000);
    QTRY_VERIFY(card.isNull());
    sampler.stop();
    QVERIFY2(std::any_of(alphas.cbegin(), alphas.cend(), [](qreal a) { return a > 0 && a < 1; }),
             "the card went without its closing animation");
}

void TestUSBTokenProviderListController::focusGoesOnWhereTheUserWasAfterThePinCard_data() {
    QTest::addColumn<bool>("rightPin");
    QTest::addColumn<bool>("thenBack"); // Escape on the certificate list
    QTest::newRow("Escape: back on the row's Login") << false << false;
    QTest::newRow("right PIN: on the certificate list") << true << false;
    QTest::newRow("right PIN, then back: on the row's Login again") << true << true;
}

void TestUSBTokenProviderListController::focusGoesOnWhereTheUserWasAfterThePinCard() {
    QFETCH(bool, rightPin);
    QFETCH(bool, thenBack);
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("SoftHSM"), qmtest::TemporaryToken::modulePath(), QString(), false,
          QString()},
         {QStringLiteral("Second"), qmtest::TemporaryToken::modulePath(), QString(), false,
          QString()}});
    Screen screen;
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    // The keyboard alone: the second row's Login, pressed with Space.
    QMButton* login = cellAt(screen.list, 1)->loginButton();
    login->setFocus(Qt::TabFocusReason);
    QTest::keyClick(login, Qt::Key_Space);
    QPointer<QMTextPopupController> card;
    QTRY_VERIFY_WITH_TIMEOUT((card = screen.window.findChild<QMTextPopupController*>()), 10000);
    QTRY_VERIFY(card->textField()->hasFocus());

    if (rightPin) {
        QTest::keyClicks(card->textField(), QString::fromLatin1(qmtest::TemporaryToken::kUserPin));
        QTest::keyClick(card->textField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screen.navigation->topViewController() != screen.list, 10000);
    } else {
        QTest::keyClick(card->textField(), Qt::Key_Escape);
    }
    QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QTest::qWait(100); // anything still on its way
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QVERIFY2(focus->isVisible(), focus->metaObject()->className());
    if (rightPin && thenBack) {
        QTest::keyClick(focus, Qt::Key_Escape);
        QTRY_COMPARE(screen.navigation->topViewController(), screen.list.data());
        QTRY_COMPARE(QApplication::focusWidget(), login);
    } else if (rightPin) {
        // The new screen's first control: the token holds no certificate, so its list has no
        // Sign button and the back button on its bar comes first.
        QVERIFY(screen.navigation->topViewController()->findChildren<QMButton*>().isEmpty());
        QCOMPARE(focus, screen.navigation->backButton());
    } else {
        QCOMPARE(focus, login);
        // Shift+Tab goes on from there, to the row above.
        QTest::keyClick(focus, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), cellAt(screen.list, 0)->loginButton());
    }
}

// Add Token with a module that misbehaves: the alert tells what it did, not what the program
// threw ("std::bad_alloc"), and nothing is added.
void TestUSBTokenProviderListController::addingAMisbehavingModuleShowsTheReason() {
    qputenv("QM_FAKE_PKCS11_FAIL", "slot-count");
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    Screen screen;
    screen.list->didPickDocuments({QStringLiteral(QM_FAKE_PKCS11_MODULE)});
    QTRY_VERIFY_WITH_TIMEOUT(openAlert(screen.list), 10000);
    QMessageBox* alert = openAlert(screen.list);
    QVERIFY2(alert->text().contains(QStringLiteral("The module reports 1099511627776 slots")),
             qPrintable(alert->text()));
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    QVERIFY(screen.list->tokenProviderItems().isEmpty());
    QVERIFY(!QSettings().contains(storageKey));
    alert->buttons().first()->click();
}

// The picker hands over its choice while it is still the active window; the probe's "Loading…"
// panel must cover the screen that waits for it, not the picker that is about to close (it
// would go with the picker, and the screen would look usable while the probe runs).
void TestUSBTokenProviderListController::probeStartedFromThePickerShowsItsPanelOverTheScreen() {
    qputenv("QM_FAKE_PKCS11_FAIL", "hang-initialize");
    auto release = [] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        if (auto go = qmtest::fakePkcs11Function<void()>("QMFakePkcs11Release")) {
            go();
        }
    };
    const auto releaseAtTheEnd = qScopeGuard(release);
    Screen screen;
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    screen.list->addTokenPressed();
    QPointer<QFileDialog> picker =
        screen.list->findChild<QFileDialog*>(QStringLiteral("modulePicker"));
    QVERIFY(picker);
    QVERIFY(QTest::qWaitForWindowActive(picker));
    picker->selectFile(QStringLiteral(QM_FAKE_PKCS11_MODULE));
    static_cast<QDialog*>(picker.data())->accept(); // as Open or Return would
    // As on X11: the picker has gone, and the window manager has not yet handed the focus back
    // to the screen's window.
    QApplication::setActiveWindow(nullptr);
    QTest::qWait(50);
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));

    QTRY_VERIFY(ProgressOverlay::panel()->isVisible());
    QWidget* panel = ProgressOverlay::panel()->panelView();
    QCOMPARE(panel->window(), &screen.window);
    QVERIFY(panel->isVisible());

    release();
    QTRY_VERIFY_WITH_TIMEOUT(openAlert(screen.list), 10000);
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    openAlert(screen.list)->buttons().first()->click();
    QVERIFY(screen.list->tokenProviderItems().isEmpty());
}

// A login that fails for another reason than a wrong PIN must not say "Invalid PIN": the user
// would try other PINs and lock the token. The reason comes as an alert; the card stays.
void TestUSBTokenProviderListController::failedLoginNotOfThePinShowsAnAlert_data() {
    QTest::addColumn<QByteArray>("misbehaviour"); // of the test module in front of SoftHSM2
    QTest::addColumn<QString>("alertText");
    QTest::newRow("PIN locked") << QByteArray("pin-locked") << "PIN is locked";
    QTest::newRow("token gone") << QByteArray("token-gone") << "removed or stopped answering";
    QTest::newRow("listing that cannot finish")
        << QByteArray("buffer-too-small") << "C_GetAttributeValue: CKR_BUFFER_TOO_SMALL";
    // Once the panel stayed up for ever: the job ended in an exception, not an error.
    QTest::newRow("attribute of 2^40 bytes")
        << QByteArray("attribute-huge") << "CKA_VALUE needs 1099511627776 bytes";
}

void TestUSBTokenProviderListController::failedLoginNotOfThePinShowsAnAlert() {
    QFETCH(QByteArray, misbehaviour);
    QFETCH(QString, alertText);
    qmtest::TemporaryToken token;
    QVERIFY2(token.importTestPki(qmtest::TestPki::shared()), qPrintable(token.errorText()));
    qputenv("QM_FAKE_PKCS11_FAIL", misbehaviour);
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    const auto restore = qScopeGuard([] {
        qunsetenv("QM_FAKE_PKCS11_FAIL");
        qunsetenv("QM_FAKE_PKCS11_BACKEND");
    });
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("Misbehaving"), QStringLiteral(QM_FAKE_PKCS11_MODULE), QString(), false,
          QString()}});
    Screen screen;
    const QPointer<QMTextPopupController> card = openPinCard(screen);
    QVERIFY(card);
    QTest::keyClicks(card->textField(), QString::fromLatin1(qmtest::TemporaryToken::kUserPin));
    QTest::keyClick(card->textField(), Qt::Key_Return);

    QTRY_VERIFY_WITH_TIMEOUT(openAlert(screen.list), 20000);
    QMessageBox* alert = openAlert(screen.list);
    QVERIFY2(alert->text().contains(alertText), qPrintable(alert->text()));
    QVERIFY(!ProgressOverlay::panel()->isVisible());
    QVERIFY(card);
    QVERIFY(!card->footerLabel()->text().contains(QStringLiteral("Invalid PIN")));
    // The token did not judge the PIN: the user may send it again as it is.
    QVERIFY(card->doneBtn()->isEnabled());
    QCOMPARE(screen.navigation->viewControllers().size(), 1);
    alert->buttons().first()->click();
}

void TestUSBTokenProviderListController::pinLeavesNoTraceInMemory_data() {
    QTest::addColumn<PinOutcome>("outcome");
    QTest::newRow("right PIN") << PinOutcome::Right;
    QTest::newRow("wrong PIN, then Cancel") << PinOutcome::WrongThenCancel;
    QTest::newRow("typed, then Cancel") << PinOutcome::Cancelled;
}

// Once the card is closed, the PIN is nowhere in the program's memory: neither as typed
// (UTF-16) nor as sent to the token (UTF-8), in freed buffers included.
void TestUSBTokenProviderListController::pinLeavesNoTraceInMemory() {
    QFETCH(PinOutcome, outcome);
    // A token of its own, whose PIN cannot turn up anywhere by chance.
    qmtest::TemporaryToken token(QStringLiteral("PIN Token"));
    QVERIFY2(token.isValid(), qPrintable(token.errorText()));
    const qmtest::MemorySecret tokenPin(14);
    const qmtest::MemorySecret wrongPin(14);
    bool changed = false;
    tokenPin.withClear([&](std::string_view pin) { changed = token.changeUserPin(pin); });
    QVERIFY2(changed, qPrintable(token.errorText()));
    const qmtest::MemorySecret& typed = outcome == PinOutcome::WrongThenCancel ? wrongPin : tokenPin;
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("SoftHSM"), qmtest::TemporaryToken::modulePath(), QString(), false,
          QString()}});
    Screen screen;
    const QPointer<QMTextPopupController> card = openPinCard(screen);
    QVERIFY(card);
    // Setting the token's PIN left no copy behind: what is found later, the program left.
    QVERIFY2(typed.findInMemory().isEmpty(), qPrintable(typed.findInMemory().join('\n')));

    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClick(card->textField(), typed.at(i));
    }
    // Looked for again as the card goes, before anything reuses what it freed.
    QStringList foundAsTheCardWent;
    connect(card, &QObject::destroyed, this,
            [&] { foundAsTheCardWent = typed.findInMemory(); });
    switch (outcome) {
    case PinOutcome::Right:
        QTest::keyClick(card->textField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screen.navigation->topViewController() != screen.list, 10000);
        break;
    case PinOutcome::WrongThenCancel:
        QTest::keyClick(card->textField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(card->footerLabel()->text(), QStringLiteral("* Invalid PIN"),
                                  10000);
        QTRY_VERIFY(card->textField()->hasFocus());
        QTest::keyClick(card->textField(), Qt::Key_Escape);
        break;
    case PinOutcome::Cancelled:
        QTest::keyClick(card->textField(), Qt::Key_Escape);
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(card.isNull(), 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    QVERIFY2(foundAsTheCardWent.isEmpty(),
             qPrintable(QStringLiteral("as the card went, the PIN lay at\n") +
                        foundAsTheCardWent.join('\n')));
    const QStringList found = typed.findInMemory();
    QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("the PIN lies at\n") + found.join('\n')));
    QVERIFY(typed.bytesScanned() > 0);
}

void TestUSBTokenProviderListController::rejectedPinIsNotSentAgainUnchanged_data() {
    QTest::addColumn<Send>("send");
    QTest::newRow("Return") << Send::Return;
    QTest::newRow("keypad Enter") << Send::KeypadEnter;
    QTest::newRow("Done") << Send::DoneButton;
}

// Every C_Login with a wrong PIN uses up one of the token's tries: a PIN goes once, and once
// the token refused it, only after the user changed it.
void TestUSBTokenProviderListController::rejectedPinIsNotSentAgainUnchanged() {
    QFETCH(Send, send);
    qputenv("QM_FAKE_PKCS11_BACKEND", qmtest::TemporaryToken::modulePath().toLocal8Bit());
    const auto restore = qScopeGuard([] { qunsetenv("QM_FAKE_PKCS11_BACKEND"); });
    USBTokenProviderStore::saveTokenProviders(
        {{QStringLiteral("Counted"), QStringLiteral(QM_FAKE_PKCS11_MODULE), QString(), false,
          QString()}});
    Screen screen;
    const QPointer<QMTextPopupController> card = openPinCard(screen);
    QVERIFY(card);
    QLineEdit* field = card->textField();
    const int before = loginsThroughTheTestModule();
    QVERIFY(before >= 0);
    const auto sendPin = [&] {
        switch (send) {
        case Send::Return:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case Send::KeypadEnter:
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Send::DoneButton:
            QTest::mouseClick(card->doneBtn(), Qt::LeftButton);
            break;
        }
    };

    // Three times before the token has answered.
    QTest::keyClicks(field, QStringLiteral("999999"));
    sendPin();
    sendPin();
    sendPin();
    QTRY_COMPARE_WITH_TIMEOUT(card->footerLabel()->text(), QStringLiteral("* Invalid PIN"), 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QCOMPARE(loginsThroughTheTestModule() - before, 1);
    QVERIFY(!card->doneBtn()->isEnabled());

    // The refused PIN stays for correction, but does not go again as it is.
    QTRY_VERIFY(field->hasFocus());
    sendPin();
    sendPin();
    QVERIFY(USBSigningManager::threadPool().waitForDone(10000));
    QCoreApplication::processEvents();
    QCOMPARE(loginsThroughTheTestModule() - before, 1);
    QCOMPARE(card->currentText(), QStringLiteral("999999"));

    // Changed (even back to what it was), it goes.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("9"));
    QVERIFY(card->doneBtn()->isEnabled());
    sendPin();
    QTRY_COMPARE_WITH_TIMEOUT(loginsThroughTheTestModule() - before, 2, 10000);
    QTRY_VERIFY(!ProgressOverlay::panel()->isVisible());
    QVERIFY(!card->doneBtn()->isEnabled());
}

QTEST_MAIN(TestUSBTokenProviderListController)
#include "tst_USBTokenProviderListController.moc"
