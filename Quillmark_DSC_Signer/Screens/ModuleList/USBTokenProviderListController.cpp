#include "USBTokenProviderListController.h"

#include "AccessibleListWidget.h"
#include "Bundle.h"
#include "FirstFrame.h"
#include "NavigationController.h"
#include "Palette.h"
#include "PlaceHolderView.h"
#include "QMButton.h"
#include "QMError.h"
#include "QNoDataView.h"
#include "QuillmarkDSCSignerTool.h"
#include "StatusUtils.h"
#include "TokenJob.h"
#include "USBSigningManager.h"
#include "USBTokenProviderCell.h"
#include "USBTokenProviderStore.h"
#include "UpdateChecker.h"

#include <QAction>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <optional>

namespace {

const QString headerTitle = QStringLiteral("PKCS#11 Modules and Tokens");

} // namespace

USBTokenProviderListController::USBTokenProviderListController(QWidget* parent)
    : ViewController(parent)
    , m_placeHolderView(new PlaceHolderView)
    , m_noDataView(new QNoDataView)
    , m_usbSigningManager(std::make_shared<USBSigningManager>()) {
    setObjectName(QStringLiteral("usbTokenProviderList"));
}

USBTokenProviderListController::~USBTokenProviderListController() {
    // The token goes on the token pool; background work may still hold it there.
    USBSigningManager::release(std::move(m_usbSigningManager));
    // The cover and the empty state may sit outside this screen's own widgets.
    delete m_placeHolderView;
    delete m_noDataView;
}

PlaceHolderView* USBTokenProviderListController::placeHolderView() const {
    return m_placeHolderView;
}

QNoDataView* USBTokenProviderListController::noDataView() const {
    return m_noDataView;
}

void USBTokenProviderListController::viewDidLoad() {
    setTitle(QStringLiteral("USB Token Provider list"));

    setAutoFillBackground(true);

    m_headerLabel = new QLabel(headerTitle, this);
    m_headerLabel->setObjectName(QStringLiteral("sectionHeader"));
    m_headerLabel->setContentsMargins(16, 12, 16, 6);
    QFont headerFont = font();
    headerFont.setPixelSize(13);
    headerFont.setWeight(QFont::DemiBold);
    m_headerLabel->setFont(headerFont);

    m_tableView = new AccessibleListWidget(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(headerTitle);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setUniformItemSizes(true);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tableView, &QListWidget::customContextMenuRequested, this,
            &USBTokenProviderListController::showContextMenu);
    m_tableView->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_headerLabel);
    layout->addWidget(m_tableView, 1);
    applyColors();

    // The choice between the list and the cover is made once, as the view loads.
    m_coveredByPlaceholder = !QuillmarkDSCSignerTool::shared().isRequestPending();
    loadTokenProviders();
    reloadData();

    if (!m_coveredByPlaceholder) {
        m_addTokenAction = new QAction(QStringLiteral("Add Token"), this);
        m_addTokenAction->setObjectName(QStringLiteral("addTokenAction"));
        connect(m_addTokenAction, &QAction::triggered, this,
                &USBTokenProviderListController::addTokenPressed);
        setRightBarButtonItem(m_addTokenAction);
    } else {
        coverWithPlaceholder();
    }

    startUpdateCheck();
}

void USBTokenProviderListController::applyColors() {
    // Colours are resolved for the appearance shown now, so they are set again on a switch.
    m_applyingColors = true;
    QPalette background = palette();
    background.setColor(QPalette::Window, Palette::screenBackgroundColor().current());
    background.setColor(QPalette::Base, Palette::screenBackgroundColor().current());
    setPalette(background);
    if (m_headerLabel) {
        QPalette headerPalette = m_headerLabel->palette();
        headerPalette.setColor(QPalette::WindowText, Palette::secondaryTextColor().current());
        m_headerLabel->setPalette(headerPalette);
    }
    m_applyingColors = false;
}

void USBTokenProviderListController::changeEvent(QEvent* event) {
    ViewController::changeEvent(event);
    if (Palette::isAppearanceChange(event) && isViewLoaded() && !m_applyingColors) {
        applyColors();
    }
}

void USBTokenProviderListController::coverWithPlaceholder() {
    // The cover goes over the whole navigation controller, bar included: the screen then
    // shows only the placeholder.
    if (NavigationController* navigation = navigationController()) {
        m_placeHolderView->setParent(navigation);
        // The bar under the cover is neither seen nor read out: its title names a list that
        // this screen does not show.
        navigation->navigationBar()->hide();
        navigation->installEventFilter(this);
        m_placeHolderView->setGeometry(navigation->rect());
        m_placeHolderView->show();
        m_placeHolderView->raise();
    }
    m_tableView->setEnabled(false);
    m_tableView->hide();
    m_headerLabel->hide();
}

void USBTokenProviderListController::viewWillAppear() {
    if (m_placeHolderView->parentWidget()) {
        m_placeHolderView->setGeometry(m_placeHolderView->parentWidget()->rect());
    }
}

bool USBTokenProviderListController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && m_placeHolderView->parentWidget() == watched) {
        m_placeHolderView->setGeometry(m_placeHolderView->parentWidget()->rect());
    }
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // Deleting stays two steps: the key opens the row's menu, whose one choice removes the
        // module. On the list it means the current row, on a Login button that button's row.
        // Backspace is left alone: one stray press would lose a module for good.
        int row = -1;
        if (watched == m_tableView) {
            row = m_tableView->currentRow();
        } else if (watched->isWidgetType()) {
            row = m_tableView->rowOf(static_cast<QWidget*>(watched));
        }
        if (row >= 0) {
            QMenu* menu =
                showRowMenu(row, m_tableView->visualItemRect(m_tableView->item(row)).center());
            // Opened from the keyboard, the menu's one choice is selected at once: Enter takes
            // it, and a screen reader names it instead of only the key that was pressed.
            menu->setActiveAction(menu->actions().constFirst());
            return true;
        }
    }
    return ViewController::eventFilter(watched, event);
}

QString USBTokenProviderListController::titleForHeader() const {
    return m_tokenProviderItems.isEmpty() ? QString() : headerTitle;
}

void USBTokenProviderListController::reloadData() {
    if (!m_tableView) {
        return;
    }
    m_tableView->clear();
    for (int row = 0; row < m_tokenProviderItems.size(); ++row) {
        auto* listItem = new QListWidgetItem(m_tableView);
        listItem->setSizeHint(QSize(0, rowHeight));
        listItem->setFlags(Qt::ItemIsEnabled);
        auto* cell = new USBTokenProviderCell(m_tokenProviderItems.at(row));
        QMButton* login = cell->loginButton();
        login->setProperty("tag", row);
        login->installEventFilter(this);
        connect(login, &QMButton::clicked, this, [this, login] { loginButtonPressed(login); });
        m_tableView->setRowWidget(listItem, cell);
    }
    updateHeader();
}

void USBTokenProviderListController::updateHeader() {
    m_headerLabel->setText(titleForHeader());
    m_headerLabel->setVisible(!m_tokenProviderItems.isEmpty() && m_tableView->isEnabled());
}

void USBTokenProviderListController::updateNoDataView() {
    // Under the cover the empty state could not be seen, yet its add button would still take
    // keyboard focus and open the picker.
    if (!m_tokenProviderItems.isEmpty() || m_coveredByPlaceholder) {
        m_noDataView->setParent(nullptr);
        return;
    }
    m_noDataView->show(this, NoDataViewType::UsbManufacturer);
    QPointer<USBTokenProviderListController> weak(this);
    m_noDataView->addButtonTapHandler = [weak] {
        if (weak) {
            weak->addTokenPressed();
        }
    };
}

void USBTokenProviderListController::loadTokenProviders() {
    const std::optional<QList<USBTokenProviderItem>> stored =
        USBTokenProviderStore::loadTokenProviders();
    if (!stored) {
        updateNoDataView();
        return;
    }
    m_tokenProviderItems = *stored;
    if (m_tokenProviderItems.isEmpty()) {
        updateNoDataView();
    }
}

bool USBTokenProviderListController::saveTokenProviders() {
    try {
        USBTokenProviderStore::saveTokenProviders(m_tokenProviderItems);
        return true;
    } catch (const QMError& error) {
        // The stored list is left as it was; the user learns that this change did not stick.
        showAlert(error.localizedDescription());
        return false;
    }
}

void USBTokenProviderListController::addTokenPressed() {
    auto* picker =
        new QFileDialog(this, QStringLiteral("Add Token"), QStringLiteral("/usr/local/lib/"));
    picker->setObjectName(QStringLiteral("modulePicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->resize(560, 420);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setNameFilters(
        {QStringLiteral("PKCS#11 modules (*.so *.so.* *.dylib)"), QStringLiteral("All files (*)")});
    connect(picker, &QFileDialog::filesSelected, this,
            &USBTokenProviderListController::didPickDocuments);
    picker->open();
}

void USBTokenProviderListController::didPickDocuments(const QStringList& paths) {
    if (paths.isEmpty()) {
        return;
    }
    TokenJob<std::optional<USBTokenProviderItem>> probe;
    probe.work = [manager = std::weak_ptr<USBSigningManager>(m_usbSigningManager),
                  path = paths.first()]() -> std::optional<USBTokenProviderItem> {
        const std::shared_ptr<USBSigningManager> locked = manager.lock();
        if (!locked) {
            return std::nullopt; // the screen has gone
        }
        const auto [manufacturer, libraryDescription] = locked->moduleInfo(path);
        USBTokenProviderItem item;
        item.manufacturerName = manufacturer;
        item.dylibPath = path;
        item.description = libraryDescription;
        item.isLoggedIn = false;
        item.lastPathcomponent = QString();
        return item;
    };
    probe.succeeded = [this](const std::optional<USBTokenProviderItem>& item) {
        if (item) {
            appendTokenProvider(*item);
        }
    };
    runTokenJob(this, std::move(probe));
}

void USBTokenProviderListController::appendTokenProvider(const USBTokenProviderItem& item) {
    // The row appears only once the list holding it is stored: the screen shows what the next
    // start (or the next deep link's screen) will show.
    m_tokenProviderItems.append(item);
    if (!saveTokenProviders()) {
        m_tokenProviderItems.removeLast();
        return;
    }
    reloadData();
    updateNoDataView();
}

void USBTokenProviderListController::deleteRow(int row) {
    if (row < 0 || row >= m_tokenProviderItems.size()) {
        return;
    }
    // Likewise a row stays while the stored list still holds its module.
    const USBTokenProviderItem removed = m_tokenProviderItems.takeAt(row);
    if (!saveTokenProviders()) {
        m_tokenProviderItems.insert(row, removed);
        return;
    }
    updateNoDataView();
    // The keyboard stays where the user was: on the row that moves up into the removed one's
    // place (the row above when the last row went), or on the empty state. It gets there before
    // the row goes, so that nothing else (the bar's Add Token) is focused and named on the way.
    // The list's current row (where Delete on the list acts) moves along first: the list names
    // its current row to assistive technology as focused, and the Login must come after that.
    const int remaining = int(m_tokenProviderItems.size());
    if (remaining == 0) {
        if (m_noDataView->isAddBtnNeeded()) {
            m_noDataView->addDataBtn()->setFocus(Qt::OtherFocusReason);
        }
    } else {
        const int next = row < remaining ? row + 1 : row - 1; // as the rows stand before it goes
        m_tableView->setCurrentRow(next);
        if (auto* cell = qobject_cast<USBTokenProviderCell*>(m_tableView->rowWidget(next))) {
            cell->loginButton()->setFocus(Qt::OtherFocusReason);
        }
    }
    delete m_tableView->takeItem(row);
    for (int later = row; later < remaining; ++later) {
        if (auto* cell = qobject_cast<USBTokenProviderCell*>(m_tableView->rowWidget(later))) {
            cell->loginButton()->setProperty("tag", later);
        }
    }
    updateHeader();
}

void USBTokenProviderListController::showContextMenu(const QPoint& position) {
    QListWidgetItem* listItem = m_tableView->itemAt(position);
    if (!listItem) {
        return;
    }
    showRowMenu(m_tableView->row(listItem), position);
}

QMenu* USBTokenProviderListController::showRowMenu(int row, const QPoint& viewportPosition) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* moveToTrash = menu->addAction(
        Bundle::main().localizedString(QStringLiteral("sign.mobile.requests.moveToTrash")));
    moveToTrash->setProperty("destructive", true);
    QPointer<USBTokenProviderListController> weak(this);
    connect(moveToTrash, &QAction::triggered, menu, [weak, row] {
        if (weak) {
            weak->deleteRow(row);
        }
    });
    menu->popup(m_tableView->viewport()->mapToGlobal(viewportPosition));
    return menu;
}

void USBTokenProviderListController::startUpdateCheck() {
    QPointer<USBTokenProviderListController> weak(this);
    // The first screen's check (its TLS set-up loads the TLS library and the trust store) waits
    // until the window is drawn; it is sent even if this screen has gone by then, like any
    // other check whose screen goes before the reply.
    FirstFrame::shared().runAfterFirstFrame([weak] {
        UpdateChecker::shared().checkForUpdate([weak](std::optional<UpdateInfo> info) {
            if (info && weak) {
                emit weak->updateAvailable(*info);
            }
        });
    });
}

void USBTokenProviderListController::cancelBtnPressed() {
    StatusUtils::sendCancelledStatus();
}
