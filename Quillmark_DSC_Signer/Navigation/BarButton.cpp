#include "BarButton.h"

#include "Accessibility.h"

#include <QPainter>

BarButton::BarButton(QWidget* parent)
    : QToolButton(parent) {
    Accessibility::pressOnEnter(this);
}

void BarButton::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // The bar is drawn in the window colour, whatever the appearance, and the window's text
    // colour is made to be read on it.
    constexpr qreal ringWidth = 2;
    constexpr qreal radius = 4;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::WindowText), ringWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = ringWidth / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
}
