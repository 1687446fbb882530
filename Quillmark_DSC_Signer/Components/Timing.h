#pragma once

#include <QEasingCurve>

// The animation timing curves of the platform the screens were designed on.
namespace Timing {
QEasingCurve easeIn();        // cubic Bezier (0.42, 0), (1, 1)
QEasingCurve easeOut();       // cubic Bezier (0, 0), (0.58, 1)
QEasingCurve easeInEaseOut(); // cubic Bezier (0.42, 0), (0.58, 1)
} // namespace Timing
