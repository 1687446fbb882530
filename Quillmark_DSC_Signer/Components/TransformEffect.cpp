/*
 * Each setter redraws only when the value changes. Scale and translation also refresh the bounding
 * rect, because they change the area painted; opacity does not. draw renders the widget's pixmap
 * transformed about its own centre, or passes the widget straight through at identity.
 */
#include "TransformEffect.h"

#include <QPainter>

TransformEffect::TransformEffect(QObject* parent)
    : QGraphicsEffect(parent) {}

void TransformEffect::setScale(qreal scale) {
    if (m_scale != scale) {
        m_scale = scale;
        updateBoundingRect();
        update();
    }
}

void TransformEffect::setTranslation(const QPointF& translation) {
    if (m_translation != translation) {
        m_translation = translation;
        updateBoundingRect();
        update();
    }
}

void TransformEffect::setOpacity(qreal opacity) {
    if (m_opacity != opacity) {
        m_opacity = opacity;
        update();
    }
}

QRectF TransformEffect::boundingRectFor(const QRectF& rect) const {
    // The rect is grown but never shrunk, and the union keeps the unscaled area covered. For
    // example, 100x40 at scale 1.2 gives a 120x48 box around the moved centre.
    const qreal s = qMax<qreal>(1.0, m_scale);
    const QPointF c = rect.center();
    QRectF scaled(0, 0, rect.width() * s, rect.height() * s);
    scaled.moveCenter(c + m_translation);
    return scaled.united(rect);
}

void TransformEffect::draw(QPainter* painter) {
    // A fully transparent widget draws nothing at all.
    if (m_opacity <= 0) {
        return;
    }
    if (qFuzzyCompare(m_scale, 1.0) && m_translation.isNull() && qFuzzyCompare(m_opacity, 1.0)) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (pixmap.isNull()) {
        return;
    }
    const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
    const QPointF centre = source.center();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * m_opacity);
    // Moves the origin to the shifted centre, scales, then shifts back, so scaling happens about
    // the centre: a point at centre + d lands at centre + translation + d × scale.
    painter->translate(centre + m_translation);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}
