/*
 * Defers the alert until the overlay has gone; the QPointer skips a screen deleted meanwhile.
 */
#include "ScreenHelpers.h"

#include "ProgressOverlay.h"
#include "ViewController.h"

void dismissProgressOverlay(QPointer<ViewController> screen, QMErrorPtr error) {
    ProgressOverlay::dismiss([screen, error] {
        if (screen) {
            screen->showAlert(error ? error->localizedDescription() : QString());
        }
    });
}
