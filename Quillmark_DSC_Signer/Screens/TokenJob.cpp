#include "TokenJob.h"

#include "ProgressOverlay.h"
#include "QMProgressHUD.h"
#include "ScreenHelpers.h"
#include "StringHelpers.h"
#include "TokenError.h"

namespace tokenjob {

void showPanel(ViewController* screen) {
    QMProgressHUD::show(screen, QMString::localized(QStringLiteral("sign.mobile.common.loading")));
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
