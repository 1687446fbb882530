#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class ViewController;
class QLabel;
class QShortcut;
class QStackedWidget;
class QToolButton;

// A stack of screens under a bar with the top screen's title, a back button (when there is a
// screen to go back to) and the top screen's bar button at the right. The controller owns the
// screens on its stack.
class NavigationController : public QWidget {
    Q_OBJECT
public:
    explicit NavigationController(ViewController* rootViewController, QWidget* parent = nullptr);
    ~NavigationController() override;

    QList<ViewController*> viewControllers() const;
    ViewController* topViewController() const;

    void pushViewController(ViewController* viewController);
    // Removes the top screen (never the root) and deletes it later; returns false at the root.
    bool popViewController();

    // The bar's widgets, for tests and screenshots.
    QWidget* navigationBar() const { return m_bar; }
    QString barTitle() const;
    QToolButton* backButton() const { return m_backButton; }
    QToolButton* rightButton() const { return m_rightButton; }
    QToolButton* leftButton() const { return m_leftButton; }

    static constexpr int barHeight = 44;

private:
    void adopt(ViewController* viewController);
    void showTop();
    void updateBar();
    void keepFocusInTop();

    QWidget* m_bar = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_backButton = nullptr;
    QToolButton* m_rightButton = nullptr;
    QToolButton* m_leftButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    QList<QPointer<ViewController>> m_viewControllers;
    // Escape and Alt+Left go back, while there is a back button.
    QList<QShortcut*> m_backShortcuts;
};
