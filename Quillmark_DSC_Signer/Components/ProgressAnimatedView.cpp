/*
 * Draws a progress ring that starts at twelve o'clock and is stroked clockwise up to the fraction
 * strokeEnd. The ring's geometry lives in a RingLayer that ringAnimatedLayer() builds lazily from
 * the radius and thickness. layoutAnimatedLayer() marks the layer attached and centres it; this
 * happens on construction with a parent, on reparenting and after each setter. Losing the parent
 * discards the layer, and a new radius rebuilds it.
 */
#include "ProgressAnimatedView.h"

#include <QEvent>
#include <QPainter>
#include <QtMath>

namespace {
// Used while no radius or thickness has been set; both the layer and exactSizeThatFits() fall back
// to these.
constexpr qreal kDefaultRadius = 18;
constexpr qreal kDefaultThickness = 2;
// Shared by all views: each newly built layer takes the next value.
quint64 g_nextRingSerial = 1;
} // namespace

ProgressAnimatedView::ProgressAnimatedView(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent) {
        layoutAnimatedLayer();
    }
}

ProgressAnimatedView::~ProgressAnimatedView() = default;

ProgressAnimatedView::RingLayer* ProgressAnimatedView::ringAnimatedLayer() {
    if (!m_ring) {
        const qreal t = m_strokeThickness.value_or(kDefaultThickness);
        const qreal r = m_radius.value_or(kDefaultRadius);
        // c is half the layer's side: half the stroke, plus the radius, plus a 5-unit margin. With
        // the defaults, 1 + 18 + 5 = 24, giving a 48×48 layer.
        const qreal c = t * 0.5 + r + 5;
        auto ring = std::make_unique<RingLayer>();
        ring->serial = g_nextRingSerial++;
        ring->size = QSizeF(2 * c, 2 * c);
        ring->lineWidth = t;
        ring->strokeColor = m_strokeColor;
        // Clockwise from the top: Qt's angles run counter-clockwise from three o'clock.
        ring->path.arcMoveTo(QRectF(c - r, c - r, 2 * r, 2 * r), 90);
        ring->path.arcTo(QRectF(c - r, c - r, 2 * r, 2 * r), 90, -360);
        m_ring = std::move(ring);
    }
    return m_ring.get();
}

void ProgressAnimatedView::layoutAnimatedLayer() {
    RingLayer* ring = ringAnimatedLayer();
    ring->attached = true;
    // Position is the view's centre; paintEvent subtracts half the layer size from it to find the
    // layer's top-left.
    ring->position = QPointF(width() / 2.0, height() / 2.0);
    update();
}

void ProgressAnimatedView::dropRing() {
    m_ring.reset();
    update();
}

void ProgressAnimatedView::setWithRadius(qreal radius) {
    // An equal radius keeps the current layer; any other radius drops it, because the path and
    // size were built from the old one.
    if (m_radius && qFuzzyCompare(*m_radius, radius)) {
        return;
    }
    m_radius = radius;
    dropRing();
    if (parentWidget()) {
        layoutAnimatedLayer();
    }
}

void ProgressAnimatedView::setStrokeThickness(qreal thickness) {
    m_strokeThickness = thickness;
    // Only the pen width follows; the layer's size and path keep the thickness they were built
    // with.
    ringAnimatedLayer()->lineWidth = thickness;
    if (parentWidget()) {
        layoutAnimatedLayer();
    }
}

void ProgressAnimatedView::setStrokeColor(const QColor& color) {
    m_strokeColor = color;
    ringAnimatedLayer()->strokeColor = color;
    if (parentWidget()) {
        layoutAnimatedLayer();
    }
}

void ProgressAnimatedView::setStrokeEnd(qreal fraction) {
    m_strokeEnd = fraction;
    ringAnimatedLayer()->strokeEnd = fraction;
    if (parentWidget()) {
        layoutAnimatedLayer();
    }
}

QSizeF ProgressAnimatedView::exactSizeThatFits() const {
    const qreal r = m_radius.value_or(kDefaultRadius);
    const qreal t = m_strokeThickness.value_or(kDefaultThickness);
    // The same extent as the layer; the defaults give 2 * (18 + 1 + 5) = 48.
    const qreal side = 2 * (r + t / 2 + 5);
    return {side, side};
}

QSize ProgressAnimatedView::sizeThatFits() const {
    const QSizeF exact = exactSizeThatFits();
    // Rounded up so that a fractional side still fits; for example, 48.5 becomes 49.
    return {qCeil(exact.width()), qCeil(exact.height())};
}

bool ProgressAnimatedView::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // A new parent lays the ring out again, and having no parent discards the layer, so the
        // next parent gets a freshly built one.
        if (parentWidget()) {
            layoutAnimatedLayer();
        } else {
            dropRing();
        }
    }
    return QWidget::event(event);
}

void ProgressAnimatedView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_ring && m_ring->attached) {
        m_ring->position = QPointF(width() / 2.0, height() / 2.0);
    }
}

void ProgressAnimatedView::paintEvent(QPaintEvent*) {
    // Nothing is drawn until a stroke colour has been set, the fraction is positive and the layer
    // is attached.
    if (!m_ring || !m_ring->attached || !m_ring->strokeColor || m_ring->strokeEnd <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(*m_ring->strokeColor, m_ring->lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.translate(m_ring->position -
                      QPointF(m_ring->size.width() / 2, m_ring->size.height() / 2));
    // Fractions above 1 are clamped, and a full ring draws the stored path rather than an arc.
    const qreal end = qMin<qreal>(1.0, m_ring->strokeEnd);
    if (end >= 1.0) {
        painter.drawPath(m_ring->path);
        return;
    }
    const QRectF box = m_ring->path.boundingRect();
    // The path's bounding box is the circle's square. The start angle 90*16 is twelve o'clock, and
    // the negative span runs clockwise; for example, 0.25 gives -1440, a quarter turn.
    painter.drawArc(box, 90 * 16, -qRound(end * 360 * 16));
}
