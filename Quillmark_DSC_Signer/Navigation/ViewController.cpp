/*
 * Holds screen state that the navigation controller reads. Each setter emits a signal that the
 * controller connected in adopt, so the bar follows every change. Alerts are built anew on each
 * call and delete themselves when closed.
 */
#include "ViewController.h"

#include "Bundle.h"
#include "MainQueue.h"
#include "NavigationController.h"
#include "ScreenHelpers.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>

ViewController::ViewController(QWidget* parent)
    : QWidget(parent) {}

NavigationController* ViewController::navigationController() const {
    return m_navigationController;
}

void ViewController::setTitle(const QString& title) {
    // An unchanged title emits nothing, so the bar is not updated for nothing.
    if (m_title == title) {
        return;
    }
    m_title = title;
    emit titleChanged(title);
}

void ViewController::setRightBarButtonItem(QAction* action) {
    // An action without a parent is taken over by the screen; one with a parent stays with its
    // owner, and the QPointer reads null once that owner deletes it. The signal is emitted even
    // when the same action is set again.
    if (action && !action->parent()) {
        action->setParent(this);
    }
    m_rightBarButtonItem = action;
    emit rightBarButtonItemChanged();
}

void ViewController::setLeftBarButtonItem(QAction* action) {
    if (action && !action->parent()) {
        action->setParent(this);
    }
    m_leftBarButtonItem = action;
    emit leftBarButtonItemChanged();
}

void ViewController::loadViewIfNeeded() {
    if (m_viewLoaded) {
        return;
    }
    // Set before viewDidLoad runs, so a call back into loadViewIfNeeded from inside it returns at
    // once.
    m_viewLoaded = true;
    viewDidLoad();
}

void ViewController::showAlert(const QString& message, std::function<void()> handler) {
    auto* alert =
        new QMessageBox(QMessageBox::NoIcon, QString(), message, QMessageBox::NoButton, this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setObjectName(QStringLiteral("alert"));
    alert->addButton(Bundle::main().localizedString(QStringLiteral("sign.mobile.common.ok")),
                     QMessageBox::RejectRole);
    if (handler) {
        // finished fires however the box closes, so the handler runs after the OK button and after
        // Escape alike.
        connect(alert, &QMessageBox::finished, this, [handler = std::move(handler)] { handler(); });
    }
    alert->open();
}

void ViewController::showErrorAlert(std::shared_ptr<QMError> error) {
    QPointer<ViewController> screen(this);
    // Only a QPointer goes into the queued call, so dismissProgressOverlay can skip a screen
    // deleted before the call runs.
    runOnMainQueue([screen, error = std::move(error)] { dismissProgressOverlay(screen, error); });
}
