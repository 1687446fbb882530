#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class NavigationController;
class QAction;

// The base of every screen: a widget with a title and an optional bar button that its
// navigation controller shows in the bar above it. Its content is built once, by viewDidLoad,
// when the screen is first put into a navigation controller (not in the constructor, so that
// subclasses can override the steps).
class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    // The button at the right of the navigation bar; none by default. The screen owns it.
    QAction* rightBarButtonItem() const { return m_rightBarButtonItem; }
    void setRightBarButtonItem(QAction* action);

    // The button at the left of the bar, in place of the back button; none by default.
    QAction* leftBarButtonItem() const { return m_leftBarButtonItem; }
    void setLeftBarButtonItem(QAction* action);

    NavigationController* navigationController() const;

    bool isViewLoaded() const { return m_viewLoaded; }
    void loadViewIfNeeded();

    // A plain alert on this screen: no title, the message, one OK button. The handler, when
    // given, runs after the alert has closed. The alert is window-modal and does not block.
    void showAlert(const QString& message, std::function<void()> handler = {});

    // The error alert for this screen, started from the event loop: hides the progress
    // overlay, then shows the error's text (see dismissProgressOverlay).
    void showErrorAlert(std::shared_ptr<class QMError> error);

signals:
    void titleChanged(const QString& title);
    void rightBarButtonItemChanged();
    void leftBarButtonItemChanged();

protected:
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}

private:
    friend class NavigationController;

    QString m_title;
    QPointer<QAction> m_rightBarButtonItem;
    QPointer<QAction> m_leftBarButtonItem;
    QPointer<NavigationController> m_navigationController;
    bool m_viewLoaded = false;
};
