/*
 * Builds the module list sheet, a window-modal dialog filled by a navigation controller whose root
 * is the screen the factory makes. The dialog takes its title from the screen and follows the
 * screen's later title changes. A Cancel action on the screen's bar rejects the dialog. When the
 * screen is a USBTokenProviderListController, its signingFinished accepts the dialog. The dialog
 * deletes itself when closed, and the navigation controller, its child, goes with it.
 */
#include "USBTokenProviderListView.h"

#include "Bundle.h"
#include "NavigationController.h"
#include "USBTokenProviderListController.h"
#include "ViewController.h"

#include <QAction>
#include <QDialog>
#include <QVBoxLayout>

USBTokenProviderListView::USBTokenProviderListView(ScreenFactory makeScreen)
    : m_makeScreen(std::move(makeScreen)) {
    // An empty factory is replaced by the default here, so makeSheet can always call m_makeScreen.
    if (!m_makeScreen)
        m_makeScreen = [] { return new USBTokenProviderListController(); };
}

QDialog* USBTokenProviderListView::makeSheet(QWidget* parent) const {
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QStringLiteral("moduleListSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The sheet starts as large as the parent's window; with no parent it keeps the dialog's
    // default size.
    if (parent && parent->window())
        sheet->resize(parent->window()->size());

    ViewController* screen = m_makeScreen();
    auto* navigation = new NavigationController(screen, sheet);
    // The sheet is a dialog of its own: named after the screen it shows, for its title bar and
    // for screen readers.
    sheet->setWindowTitle(screen->title());
    QObject::connect(screen, &ViewController::titleChanged, sheet, &QWidget::setWindowTitle);
    // The action is parented to the screen, so it lives exactly as long as the screen does.
    auto* cancel = new QAction(Bundle::main().localizedString(QStringLiteral("Cancel")), screen);
    cancel->setObjectName(QStringLiteral("cancelSheet"));
    QObject::connect(cancel, &QAction::triggered, sheet, &QDialog::reject);
    screen->setLeftBarButtonItem(cancel);
    // A signing done from the sheet closes it, as accepted.
    if (auto* list = qobject_cast<USBTokenProviderListController*>(screen)) {
        QObject::connect(list, &USBTokenProviderListController::signingFinished, sheet,
                         &QDialog::accept);
    }

    auto* layout = new QVBoxLayout(sheet);
    // Zero margins let the navigation controller fill the whole sheet.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigation);
    return sheet;
}
