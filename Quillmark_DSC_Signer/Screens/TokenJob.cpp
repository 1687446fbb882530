#include "TokenJob.h"

#include "ProgressOverlay.h"
#include "QMProgressHUD.h"
#include "ScreenHelpers.h"
#include "StringHelpers.h"
#include "TokenError.h"

namespace tokenjob {

void showPanel(QWidget* screen) {
    // The panel shows a moment later, and would go to whatever window is active by then. A job
    // started from a dialog (the module picker hands over its choice while it is still the
    // active window) runs on after the dialog has closed, and on X11 the screen's window gets
    // the focus back only later: the panel would land in no window or in the dialog, the screen
    // would look usable, and the focus would not come back. It covers the screen's own window.
    ProgressOverlay::panel()->setContainerView(screen ? screen->window() : nullptr);
    QMProgressHUD::show(nullptr, QMString::localized(QStringLiteral("sign.mobile.common.loading")));
}

void endPanel(std::function<void()> then) {
    ProgressOverlay::dismiss(std::move(then));
}

void reportFailure(const QPointer<ViewController>& screen, const PKCS11ValidationError& error,
                   const std::function<void(const PKCS11ValidationError&)>& failed) {
    if (!failed) {
        dismissProgressOverlay(screen, qmErrorFromToken(error));
        return;
    }
    ProgressOverlay::dismiss([screen, failed, error] {
        if (screen) {
            failed(error);
        }
    });
}

} // namespace tokenjob
