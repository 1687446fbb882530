#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// The front end through which the screens show the modal progress panel and the success
// panel, and take them down. Display work always runs in a later turn of the GUI thread's
// event loop, in call order (dismiss with a completion excepted: it acts at once).
//
// Its one instance is never shown: creating it configures the application's status panel
// (RKHUD::shared()) once.
class QMProgressHUD : public QWidget {
    Q_OBJECT
public:
    // The spinner panel with text; an empty text shows no text at all. Without a view the
    // panel shows only while the application has an active window, over that window; with one
    // it covers the view's window, active or not (the active one may be a picker about to
    // close, which would take the panel, and the focus it gives back, with it).
    static void showText(QWidget* view, const QString& text);
    // The spinner panel with the status text as it is (an empty one included).
    static void show(QWidget* view, const QString& status);
    static void showLoading(QWidget* view, const QString& status);
    // The success panel with the status text, with the overlay's mask and style as they stand.
    static void showSuccess(const QString& status);
    // Queues dismissClosure().
    static void dismiss();
    // Asks the overlay to hide at once and then calls completion (when given).
    static void dismiss(std::function<void()> completion);
    // The application's status panel with a progress ring (RKHUD::shared()).
    static void showProgress(float progress, const QString& status);

    // Makes sure the instance exists, then hides the overlay. Callers may queue it themselves.
    static const std::function<void()>& dismissClosure();

    // The one instance, created on first use.
    static QMProgressHUD* sharedInstance();
    // Whether the instance exists yet.
    static bool hasSharedInstance();

    explicit QMProgressHUD(QWidget* parent = nullptr);

    // Configures RKHUD::shared(): corner radius 20, body font, clear mask, custom style with
    // the HUD panel colour, white text at alpha 0.8.
    virtual void setUpPanel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    static bool windowCheck(QWidget* view);
    static void showSpinner(const QString& status, QWidget* window = nullptr);
};
