#include "AccessibleListWidget.h"

#include "Palette.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace {

// The list: its children are the row widgets, in row order.
class AccessibleRowList : public QAccessibleWidget {
public:
    explicit AccessibleRowList(AccessibleListWidget* list)
        : QAccessibleWidget(list, QAccessible::List) {}

    int childCount() const override { return list()->count(); }

    QAccessibleInterface* child(int index) const override {
        return QAccessible::queryAccessibleInterface(list()->rowWidget(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object() || !child->object()->isWidgetType()) {
            return -1;
        }
        const auto* widget = static_cast<const QWidget*>(child->object());
        const int row = list()->rowOf(widget);
        return row >= 0 && list()->rowWidget(row) == widget ? row : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        for (int row = 0; row < childCount(); ++row) {
            QAccessibleInterface* item = child(row);
            if (item && item->rect().contains(x, y)) {
                return item;
            }
        }
        return nullptr;
    }

private:
    AccessibleListWidget* list() const { return static_cast<AccessibleListWidget*>(widget()); }
};

constexpr char kRowProperty[] = "accessibleListRow";

// A row widget: a list item whose parent is the list, not the list's viewport (which Qt
// describes as the list's model view).
class AccessibleRow : public QAccessibleWidget {
public:
    explicit AccessibleRow(QWidget* row)
        : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessibleInterface* parent() const override {
        QWidget* viewport = widget()->parentWidget();
        auto* list =
            viewport ? qobject_cast<AccessibleListWidget*>(viewport->parentWidget()) : nullptr;
        if (list && list->viewport() == viewport) {
            return QAccessible::queryAccessibleInterface(list);
        }
        return QAccessibleWidget::parent();
    }
};

QAccessibleInterface* accessibleRowListFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("AccessibleListWidget")) {
        if (auto* list = qobject_cast<AccessibleListWidget*>(widget)) {
            return new AccessibleRowList(list);
        }
    }
    // Asked for the row's most derived class first.
    if (className == QLatin1String(widget->metaObject()->className()) &&
        widget->property(kRowProperty).toBool()) {
        return new AccessibleRow(widget);
    }
    return nullptr;
}

} // namespace

AccessibleListWidget::AccessibleListWidget(QWidget* parent)
    : QListWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleRowListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

namespace {

void markAsRow(QWidget* row) {
    if (row->property(kRowProperty).toBool()) {
        return;
    }
    row->setProperty(kRowProperty, true);
    // Asked before it was marked (setting a name announces the widget), the answer was a
    // plain widget's, and Qt keeps answers: drop it, so the next question gets the row.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row);
    if (iface && iface->role() != QAccessible::ListItem) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}

} // namespace

void AccessibleListWidget::setRowWidget(QListWidgetItem* item, QWidget* row) {
    markAsRow(row);
    setItemWidget(item, row);
}

void AccessibleListWidget::nameRow(QWidget* row, QWidget* button, const QStringList& texts) {
    markAsRow(row);
    QStringList spoken;
    for (const QString& text : texts) {
        if (!text.isEmpty()) {
            spoken << text;
        }
    }
    row->setAccessibleName(spoken.join(QStringLiteral(", ")));
    if (button) {
        button->setAccessibleDescription(row->accessibleName());
    }
}

QWidget* AccessibleListWidget::rowWidget(int row) const {
    QListWidgetItem* listItem = item(row);
    return listItem ? itemWidget(listItem) : nullptr;
}

int AccessibleListWidget::rowOf(const QWidget* widget) const {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->parentWidget() == viewport()) {
            for (int row = 0; row < count(); ++row) {
                if (rowWidget(row) == w) {
                    return row;
                }
            }
            return -1;
        }
    }
    return -1;
}

void AccessibleListWidget::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // The styles mark the current row of a focused list with a pale tint (1.2:1 in Fusion); a
    // ring in the text colour of the screens shows where the keyboard is, light or dark.
    constexpr qreal ringWidth = 2;
    const QModelIndex current = currentIndex();
    const QRect area = current.isValid() ? visualRect(current) : viewport()->rect();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::primaryTextColor().current(), ringWidth));
    painter.setBrush(Qt::NoBrush);
    // Inside the row, clear of the separator line at its foot.
    const qreal inset = 2 + ringWidth / 2;
    painter.drawRoundedRect(QRectF(area).adjusted(inset, inset, -inset, -inset), 4, 4);
}
