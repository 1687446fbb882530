#pragma once

#include <QAccessibleWidget>

class QLabel;

// A label as assistive technology meets it when it carries news (a status panel's text, an
// error under a field): a notification named by the label's text. Screen readers speak a
// notification on their own when it appears, wherever the focus is; a plain label they only
// read when the user goes to it.
class AccessibleNotice : public QAccessibleWidget {
public:
    explicit AccessibleNotice(QLabel* label);

    QString text(QAccessible::Text t) const override;
};
