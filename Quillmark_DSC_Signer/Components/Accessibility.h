#pragma once

#include <QAccessible>

class QAbstractButton;
class QLabel;
class QWidget;

// Small aids for assistive technology that Qt's widgets do not give by themselves.
namespace Accessibility {

// Gives a plain widget a role (a panel that acts as a dialog, say). Call it before anything
// asks for the widget's accessibility, best in the constructor: the answer is kept.
void setRole(QWidget* widget, QAccessible::Role role);

// Makes a label a notification for assistive technology (AccessibleNotice), so that what
// announce() says of it is spoken whatever has the focus. Like setRole(), before anything asks
// for the label's accessibility.
void setNotice(QLabel* label);

// Tells assistive technology that the widget's text changed and is to be spoken now: an error
// under a field, a status panel's text. `alreadyTold`: the text has reached the screen reader
// already (a notice that comes on screen is spoken with the text it has then), so only what
// other platforms need is sent and nothing is said twice.
void announce(QWidget* widget, bool alreadyTold = false);

// Makes a button answer Return and Enter (the keypad's too) as it answers Space. Outside a
// dialog Qt's buttons take Space only, yet keyboard and screen-reader users press Enter on a
// button as on the desktop's others; a held key clicks once, not at every repeat. Call it once
// per button, as it is made.
void pressOnEnter(QAbstractButton* button);

// Keeps what is typed into a line edit that hides its text (any echo mode but Normal) off the
// accessibility bus. Qt's line edit reports every insertion, removal and replacement with the
// characters themselves, whatever its echo mode, and the desktop's bridge passes them on to
// every listener; from the first call on, each such event carries one of the field's mask
// characters per character instead (nothing at all with NoEcho). Fields that show their text
// are left alone. Call it before a secret is typed; later calls do nothing.
void maskHiddenText();

} // namespace Accessibility
