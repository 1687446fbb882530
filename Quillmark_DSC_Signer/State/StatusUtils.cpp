#include "StatusUtils.h"

#include "QuillmarkDSCSignerTool.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
void openStatusURL(const char* text) {
    const QUrl url(QString::fromLatin1(text), QUrl::StrictMode);
    if (url.isValid()) {
        QDesktopServices::openUrl(url);
    }
}
} // namespace

void StatusUtils::sendCancelledStatus() {
    if (QuillmarkDSCSignerTool::shared().isRequestPending()) {
        openStatusURL("quillmark://usbSigner?status=cancelled");
    }
}

void StatusUtils::sendCompletedStatus() {
    openStatusURL("quillmark://usbSigner?status=completed");
}
