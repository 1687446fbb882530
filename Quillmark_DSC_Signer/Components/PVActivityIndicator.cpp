#include "PVActivityIndicator.h"

#include "Palette.h"
#include "Timing.h"

#include <QEasingCurve>
#include <QPainter>
#include <QtMath>

namespace {

qreal easeInEaseOut(qreal progress) {
    static const QEasingCurve curve = Timing::easeInEaseOut();
    return curve.valueForProgress(qBound<qreal>(0, progress, 1));
}

// One child of the stroke group: a value from `from` to `to` over `duration` seconds,
// starting `begin` seconds into the group's cycle.
struct StrokeStep {
    qreal begin;
    qreal from;
    qreal to;
    qreal duration;
};

constexpr StrokeStep kStartSteps[] = {{0.1, 0, 0.25, 1}, {1, 0.25, 0.99, 0.5}};
constexpr StrokeStep kEndSteps[] = {{0.1, 0, 1, 1}, {1, 1, 1, 0.5}};
constexpr qreal kModelStrokeStart = 0.99;
constexpr qreal kModelStrokeEnd = 1.0;

// The value of a key path inside the group at time t of its cycle: the last child active
// at t wins; outside every child the layer's own value shows.
qreal groupValue(const StrokeStep (&steps)[2], qreal modelValue, qreal t) {
    qreal value = modelValue;
    for (const StrokeStep& step : steps) {
        if (t >= step.begin && t < step.begin + step.duration) {
            const qreal p = easeInEaseOut((t - step.begin) / step.duration);
            value = step.from + (step.to - step.from) * p;
        }
    }
    return value;
}

} // namespace

PVActivityIndicator::PVActivityIndicator(QWidget* parent)
    : QWidget(parent)
    , m_color(Palette::accentTintColor().current()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frameTimer.setInterval(16);
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setUpLayer();
}

void PVActivityIndicator::setUpLayer() {
    hide();
    updatePath();
}

void PVActivityIndicator::setColor(const QColor& color) {
    m_color = color;
    update();
}

void PVActivityIndicator::setLineWidth(qreal width) {
    m_lineWidth = width;
    updatePath();
}

void PVActivityIndicator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updatePath();
}

void PVActivityIndicator::updatePath() {
    const QRectF bounds = rect();
    m_center = bounds.center();
    // The whole line width comes off the radius, which leaves a margin around the arc.
    m_radius = qMin(bounds.width(), bounds.height()) * 0.5 - m_lineWidth;
    update();
}

void PVActivityIndicator::startAnimating() {
    if (m_animating) {
        return;
    }
    m_animating = true;
    show();
    addAnimations();
}

void PVActivityIndicator::stopAnimating() {
    removeAllAnimations();
    m_animating = false;
    hide();
}

void PVActivityIndicator::removeAllAnimations() {
    m_animationKeys.clear();
    m_frameTimer.stop();
    update();
}

void PVActivityIndicator::addAnimations() {
    removeAllAnimations();
    m_animationKeys = {QStringLiteral("rotation"), QStringLiteral("stroke")};
    m_clock.start();
    m_frameTimer.start();
}

qreal PVActivityIndicator::animationTime() const {
    return m_animationKeys.isEmpty() ? 0 : m_clock.elapsed() / 1000.0;
}

PVActivityIndicator::Frame PVActivityIndicator::frameAt(qreal t) {
    const qreal rotationPhase = std::fmod(t, kRotationPeriod) / kRotationPeriod;
    const qreal strokeTime = std::fmod(t, kStrokePeriod);
    return {rotationPhase * 2 * M_PI, groupValue(kStartSteps, kModelStrokeStart, strokeTime),
            groupValue(kEndSteps, kModelStrokeEnd, strokeTime)};
}

void PVActivityIndicator::paintEvent(QPaintEvent*) {
    if (m_radius <= 0) {
        return;
    }
    Frame frame{0, kModelStrokeStart, kModelStrokeEnd};
    if (!m_animationKeys.isEmpty()) {
        frame = frameAt(animationTime());
    }
    const qreal span = frame.strokeEnd - frame.strokeStart;
    if (span <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(m_center);
    painter.rotate(qRadiansToDegrees(frame.rotation));
    QPen pen(m_color, m_lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF circle(-m_radius, -m_radius, 2 * m_radius, 2 * m_radius);
    // Clockwise on screen is a negative angle for Qt.
    painter.drawArc(circle, -qRound(frame.strokeStart * 360 * 16), -qRound(span * 360 * 16));
}
