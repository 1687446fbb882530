#include "Window.h"

Window::Window(QWidget* parent)
    : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
}

void Window::setRootViewController(QWidget* root) {
    if (root == m_root) {
        return;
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
