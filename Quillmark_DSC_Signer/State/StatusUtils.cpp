/*
 * Reports a request's end by opening a fixed status URL through whichever opener is installed,
 * falling back to one desktop opener made on first use.
 */
#include "StatusUtils.h"

#include "DesktopStatusURLOpener.h"
#include "QuillmarkDSCSignerTool.h"

namespace {
StatusURLOpener* installedOpener = nullptr;

StatusURLOpener& opener() {
    static DesktopStatusURLOpener desktop;
    // Checked on every call, so setOpener takes effect at the next status sent.
    return installedOpener ? *installedOpener : desktop;
}
} // namespace

void StatusUtils::sendCancelledStatus() {
    if (QuillmarkDSCSignerTool::shared().isRequestPending()) {
        opener().open(QStringLiteral("quillmark://usbSigner?status=cancelled"));
    }
}

void StatusUtils::sendCompletedStatus() {
    opener().open(QStringLiteral("quillmark://usbSigner?status=completed"));
}

void StatusUtils::setOpener(StatusURLOpener* opener) {
    installedOpener = opener;
}
