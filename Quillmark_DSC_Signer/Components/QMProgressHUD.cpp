/*
 * Every display call is queued with runOnMainQueue and then forwarded: spinners, success marks and
 * hiding to ProgressOverlay, progress rings to RKHUD::shared(). A single QMProgressHUD is held
 * through a guarded static pointer and created lazily by sharedInstance, and its constructor
 * configures RKHUD::shared(). When it is given a parent, an event filter on that parent keeps it
 * sized to the parent's rect.
 */
#include "QMProgressHUD.h"

#include "MainQueue.h"
#include "Palette.h"
#include "ProgressOverlay.h"
#include "QMFont.h"
#include "RKHUD.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>

namespace {
// A function-local static gives one slot for the process; because it is a QPointer it reads null
// after the instance is deleted, so the next sharedInstance builds a new one and configures the
// panel again.
QPointer<QMProgressHUD>& instanceSlot() {
    static QPointer<QMProgressHUD> instance;
    return instance;
}
} // namespace

QMProgressHUD::QMProgressHUD(QWidget* parent)
    : QWidget(parent) {
    setUpPanel();
}

QMProgressHUD* QMProgressHUD::sharedInstance() {
    QPointer<QMProgressHUD>& slot = instanceSlot();
    if (!slot) {
        // Created without a parent and never shown; it exists for the panel setup its constructor
        // runs.
        slot = new QMProgressHUD;
    }
    return slot;
}

bool QMProgressHUD::hasSharedInstance() {
    return !instanceSlot().isNull();
}

void QMProgressHUD::setUpPanel() {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);

    RKHUD* panel = RKHUD::shared();
    panel->setCornerRadius(20);
    panel->setFont(QMFont::preferredFont(QMFont::TextStyle::Body));
    panel->setDefaultMaskType(RKHUD::MaskType::Clear);
    panel->setDefaultStyle(RKHUD::Style::Custom);
    panel->setHudBackgroundColor(Palette::hudPanelColor().current());
    QColor text = Palette::plainWhiteColor().current();
    text.setAlphaF(0.8f);
    panel->setForegroundColor(text);
}

bool QMProgressHUD::windowCheck(QWidget* view) {
    if (view) {
        return true;
    }
    // Without a view, both an active application and an active window are needed, or the call
    // shows nothing.
    return QGuiApplication::applicationState() == Qt::ApplicationActive &&
           QApplication::activeWindow() != nullptr;
}

void QMProgressHUD::showSpinner(const QString& status, QWidget* window) {
    // Makes sure RKHUD::shared() has been configured before any overlay is shown.
    sharedInstance();
    // The mask and style are set again on every spinner, so a different default set on the overlay
    // in between lasts only until the next spinner.
    ProgressOverlay::setDefaultMaskType(RKHUD::MaskType::Clear);
    ProgressOverlay::setDefaultStyle(RKHUD::Style::Dark);
    ProgressOverlay::show(status, window);
}

void QMProgressHUD::showText(QWidget* view, const QString& text) {
    if (!windowCheck(view)) {
        return;
    }
    // The window is held as a QPointer, so if it is destroyed before the queued task runs, a null
    // window reaches the overlay and it covers the active window instead.
    runOnMainQueue([text, window = QPointer<QWidget>(view ? view->window() : nullptr)] {
        // An empty but non-null text is turned into a null one, which the overlay shows as no
        // text.
        showSpinner(text.isEmpty() ? QString() : text, window);
    });
}

void QMProgressHUD::show(QWidget* view, const QString& status) {
    if (!windowCheck(view)) {
        return;
    }
    // An empty status is passed on as an empty text, not as no text.
    const QString passed = status.isNull() ? QStringLiteral("") : status;
    runOnMainQueue([passed, window = QPointer<QWidget>(view ? view->window() : nullptr)] {
        showSpinner(passed, window);
    });
}

void QMProgressHUD::showLoading(QWidget* view, const QString& status) {
    show(view, status);
}

void QMProgressHUD::showSuccess(const QString& status) {
    runOnMainQueue([status] { ProgressOverlay::showSuccess(status); });
}

const std::function<void()>& QMProgressHUD::dismissClosure() {
    // Built on first call only; every call returns the same closure object.
    static const std::function<void()> closure = [] {
        sharedInstance();
        ProgressOverlay::dismiss();
    };
    return closure;
}

void QMProgressHUD::dismiss() {
    runOnMainQueue(dismissClosure());
}

void QMProgressHUD::dismiss(std::function<void()> completion) {
    // Not queued: the overlay is asked to hide on the calling turn, and the instance is not
    // created here.
    if (completion) {
        ProgressOverlay::dismiss(std::move(completion));
    } else {
        ProgressOverlay::dismiss();
    }
}

void QMProgressHUD::showProgress(float progress, const QString& status) {
    runOnMainQueue([progress, status] { RKHUD::shared()->showProgress(status, progress); });
}

bool QMProgressHUD::event(QEvent* event) {
    // The geometry is set at once because the filter only reports the parent's later resizes.
    if (event->type() == QEvent::ParentChange) {
        if (QWidget* parent = parentWidget()) {
            parent->installEventFilter(this);
            setGeometry(parent->rect());
        } else {
            // Without a parent it takes an empty geometry.
            setGeometry(QRect());
        }
    }
    return QWidget::event(event);
}

bool QMProgressHUD::eventFilter(QObject* watched, QEvent* event) {
    // Laid out, it covers its parent.
    if (event->type() == QEvent::Resize && watched == parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}
