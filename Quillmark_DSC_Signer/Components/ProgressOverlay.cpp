#include "ProgressOverlay.h"

#include "PVActivityIndicator.h"

#include <QApplication>
#include <QPointer>

#include <memory>

RKHUD* ProgressOverlay::panel() {
    static QPointer<RKHUD> overlay;
    if (!overlay) {
        overlay = new RKHUD(QRect(), qApp);
        overlay->setDefaultMaskType(RKHUD::MaskType::Clear);
        overlay->setDefaultStyle(RKHUD::Style::Dark);
        overlay->setMinimumDismissTimeInterval(kSuccessMinimumDisplay);
        // White reads best on the dark box; the status panel's own green stays its default.
        overlay->activityIndicator()->setColor(Qt::white);
    }
    return overlay;
}

void ProgressOverlay::setDefaultMaskType(RKHUD::MaskType type) {
    panel()->setDefaultMaskType(type);
}

void ProgressOverlay::setDefaultStyle(RKHUD::Style style) {
    panel()->setDefaultStyle(style);
}

void ProgressOverlay::show(const QString& status, QWidget* window) {
    // A panel already up stays where it is; only its text changes.
    if (!panel()->isVisible()) {
        panel()->setContainerView(window);
    }
    panel()->show(status);
}

void ProgressOverlay::showSuccess(const QString& status) {
    panel()->showSuccess(status);
}

void ProgressOverlay::dismiss() {
    panel()->dismiss();
}

void ProgressOverlay::dismiss(std::function<void()> completion) {
    if (!completion) {
        dismiss();
        return;
    }
    // The screens continue their work in this completion, so it must not be lost when a new
    // display supersedes the hiding.
    auto pending = std::make_shared<std::function<void()>>(std::move(completion));
    auto once = [pending] {
        if (*pending) {
            auto run = std::move(*pending);
            *pending = nullptr;
            run();
        }
    };
    panel()->dismissInternal(0, once, once);
}
