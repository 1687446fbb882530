#include "Window.h"

#include "Bundle.h"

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
