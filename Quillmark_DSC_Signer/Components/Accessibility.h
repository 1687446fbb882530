#pragma once

#include <QAccessible>

class QWidget;

// Small aids for assistive technology that Qt's widgets do not give by themselves.
namespace Accessibility {

// Gives a plain widget a role (a panel that acts as a dialog, say). Call it before anything
// asks for the widget's accessibility, best in the constructor: the answer is kept.
void setRole(QWidget* widget, QAccessible::Role role);

// Tells assistive technology that the widget's text changed and is to be spoken now: an error
// under a field, a status panel's text.
void announce(QWidget* widget);

} // namespace Accessibility
