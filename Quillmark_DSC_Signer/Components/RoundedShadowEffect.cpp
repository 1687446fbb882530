/*
 * Paints a blurred rounded-rectangle shadow under its source widget, then the source itself on
 * top. The blurred image is cached in m_shadow for one size; each setter that changes its look
 * clears the cache, and shadowFor rebuilds it on the next draw. The padding widens the effect's
 * bounds so the blur is not clipped.
 */
#include "RoundedShadowEffect.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

RoundedShadowEffect::RoundedShadowEffect(QObject* parent)
    : QGraphicsEffect(parent) {}

void RoundedShadowEffect::setColor(const QColor& color) {
    if (m_color != color) {
        m_color = color;
        // Clearing the cached image makes the next draw rebuild the shadow with the new colour.
        m_shadow = QImage();
        update();
    }
}

void RoundedShadowEffect::setCornerRadius(qreal radius) {
    if (m_cornerRadius != radius) {
        m_cornerRadius = radius;
        m_shadow = QImage();
        update();
    }
}

void RoundedShadowEffect::setBlurRadius(qreal radius) {
    if (m_blurRadius != radius) {
        m_blurRadius = radius;
        m_shadow = QImage();
        // The blur radius sets the padding, so Qt must be told the effect's bounds have changed.
        updateBoundingRect();
        update();
    }
}

int RoundedShadowEffect::padding() const {
    // The extra pixel gives the blur room past its rounded-up radius; for example, a blur of 2.5
    // gives ceil(2.5) + 1 = 4 pixels on each side.
    return int(std::ceil(m_blurRadius)) + 1;
}

QRectF RoundedShadowEffect::boundingRectFor(const QRectF& rect) const {
    const int pad = padding();
    return rect.adjusted(-pad, -pad, pad, pad);
}

const QImage& RoundedShadowEffect::shadowFor(const QSizeF& size) {
    if (!m_shadow.isNull() && m_shadowSize == size) {
        return m_shadow;
    }
    const int pad = padding();
    const QSize canvas = QSizeF(size.width() + 2 * pad, size.height() + 2 * pad).toSize();
    QImage shape(canvas, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The shape is inset by the padding so the blur can spread into the margin around it.
        path.addRoundedRect(QRectF(QPointF(pad, pad), size), m_cornerRadius, m_cornerRadius);
        painter.fillPath(path, m_color);
    }
    // Qt's own blur, run through a throw-away scene: the shape blurred, nothing else.
    QGraphicsScene scene;
    QGraphicsPixmapItem* item = scene.addPixmap(QPixmap::fromImage(shape));
    // The item takes ownership of the blur, and the scene owns the item, so both go when the local
    // scene ends.
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(m_blurRadius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    m_shadow = QImage(canvas, QImage::Format_ARGB32_Premultiplied);
    m_shadow.fill(Qt::transparent);
    {
        QPainter painter(&m_shadow);
        scene.render(&painter, QRectF(m_shadow.rect()), QRectF(shape.rect()));
    }
    m_shadowSize = size;
    return m_shadow;
}

void RoundedShadowEffect::draw(QPainter* painter) {
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    if (m_color.alpha() > 0 && !bounds.isEmpty()) {
        const int pad = padding();
        // Drawing at minus the padding puts the unblurred shape exactly under the source's bounds.
        painter->drawImage(bounds.topLeft() - QPointF(pad, pad), shadowFor(bounds.size()));
    }
    // The source is drawn last so that it covers the shadow.
    drawSource(painter);
}
