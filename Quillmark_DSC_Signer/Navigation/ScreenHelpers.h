#pragma once

#include "QMError.h"

#include <QPointer>

class ViewController;

// How the token screens report a failure of background work: hide the progress overlay, then
// show the error's text in an alert on the screen, if the screen still exists by then (an
// empty message when there is no error). GUI thread.
void dismissProgressOverlay(QPointer<ViewController> screen, QMErrorPtr error);
