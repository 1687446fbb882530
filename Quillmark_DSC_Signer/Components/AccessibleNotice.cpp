/*
 * Presents a QLabel as a notification. When no accessible name is set, its name falls back to the
 * label's visible text.
 */
#include "AccessibleNotice.h"

#include <QLabel>

AccessibleNotice::AccessibleNotice(QLabel* label)
    : QAccessibleWidget(label, QAccessible::Notification) {}

QString AccessibleNotice::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? static_cast<const QLabel*>(widget())->text() : name;
    }
    return QAccessibleWidget::text(t);
}
