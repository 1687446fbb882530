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

    // The screen below keeps the control that opened this one (the one that had the focus in
    // it last), for the way back.
    void pushViewController(ViewController* viewController);
    // Removes the top screen (never the root) and deletes it later; returns false at the root.
    // The focus goes back to the control that opened it, or, when that has gone, to the first
    // control of the screen that shows.
    bool popViewController();

    // Where a keyboard user starts: the first control the Tab key reaches in the top screen, or,
    // when it has none (a screen under the placeholder's cover), the first anywhere in the
    // controller (the bar's buttons, the cover's link). Null when there is none.
    QWidget* firstControl() const;
    // The first control after area in the focus chain that is inside it and takes Tab focus.
    static QWidget* firstControlIn(const QWidget* area);

    // The bar's widgets, for tests and screenshots.
    QWidget* navigationBar() const { return m_bar; }
    QString barTitle() const;
    QToolButton* backButton() const { return m_backButton; }
    QToolButton* rightButton() const { return m_rightButton; }
    QToolButton* leftButton() const { return m_leftButton; }

    static constexpr int barHeight = 44;

private:
    void adopt(ViewController* viewController);
    // opener: the control to come back to, when going back.
    void showTop(QWidget* opener = nullptr);
    void updateBar();
    void keepFocusInTop(QWidget* opener);

    struct Entry {
        QPointer<ViewController> screen;
        // The control of this screen that opened the screen above it.
        QPointer<QWidget> opener;
    };

    QWidget* m_bar = nullptr;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_backButton = nullptr;
    QToolButton* m_rightButton = nullptr;
    QToolButton* m_leftButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    QList<Entry> m_viewControllers;
    // Escape and Alt+Left go back, while there is a back button.
    QList<QShortcut*> m_backShortcuts;
};
