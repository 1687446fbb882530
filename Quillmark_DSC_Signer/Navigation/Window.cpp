#include "Window.h"

#include "Bundle.h"
#include "NavigationController.h"

#include <QGuiApplication>

Window::Window(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    // The title bar shows no title, so assistive technology needs the program's name given.
    QString name = Bundle::main().infoValue(QStringLiteral("CFBundleName")).toString();
    if (name.isEmpty()) {
        name = QGuiApplication::applicationDisplayName();
    }
    setAccessibleName(name);
}

void Window::setRootViewController(QWidget* root) {
    if (root == m_root) {
        return;
    }
    if (root) {
        // The new root is in place, and has the keyboard, before the old one goes: a screen
        // hidden while it holds the focus leaves it nowhere (keys do nothing, a screen reader
        // says nothing), and focus handed on by a screen about to be deleted points assistive
        // technology at a destroyed object. Also when the window is not active: the control
        // then takes the focus as the window comes to the front.
        root->setParent(this);
        if (QWidget* old = centralWidget()) {
            root->setGeometry(old->geometry());
        }
        root->show();
        root->raise();
        auto* navigation = qobject_cast<NavigationController*>(root);
        if (QWidget* first = navigation ? navigation->firstControl()
                                        : NavigationController::firstControlIn(root)) {
            first->setFocus(Qt::OtherFocusReason);
        }
    }
    // The old root may be the very screen whose callback asked for the replacement, so it
    // goes once control is back in the event loop.
    if (QWidget* old = takeCentralWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_root = root;
    if (root) {
        setCentralWidget(root);
    }
    emit rootViewControllerChanged(root);
}
