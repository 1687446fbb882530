#pragma once

#include <QMainWindow>
#include <QPointer>

// The application's one window. Its content is the root view controller (a navigation
// controller); replacing the root releases the previous one with all its screens, and gives the
// keyboard focus to the new root's first control (NavigationController::firstControl).
class Window : public QMainWindow {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    QWidget* rootViewController() const { return m_root; }
    void setRootViewController(QWidget* root);

signals:
    void rootViewControllerChanged(QWidget* root);

private:
    QPointer<QWidget> m_root;
};
