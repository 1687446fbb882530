#pragma once

#include "RKHUD.h"

#include <QString>

#include <functional>

// The shared modal progress overlay the screens show while they work: a spinner with an
// optional text, a success mark that goes by itself, and hiding with or without a completion.
// It is a panel of its own (not RKHUD::shared()), so configuring the application's status
// panel never changes it. GUI thread only.
class ProgressOverlay {
public:
    static void setDefaultMaskType(RKHUD::MaskType type);
    static void setDefaultStyle(RKHUD::Style style);

    // A spinner with the status text (none for a null text); it stays until hidden. It covers
    // window when one is given, else the active window.
    static void show(const QString& status = QString(), QWidget* window = nullptr);
    // A success mark with the status text, hidden by the overlay after its display time.
    static void showSuccess(const QString& status);
    static void dismiss();
    // Hides the overlay and then runs completion, exactly once: also when nothing was shown,
    // and also when another display took the overlay over while it was fading out.
    static void dismiss(std::function<void()> completion);

    // The overlay's panel, created on first use.
    static RKHUD* panel();

    // Shortest time a success mark stays up.
    static constexpr double kSuccessMinimumDisplay = 2.0;
};
