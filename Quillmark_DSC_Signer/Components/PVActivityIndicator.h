#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPainterPath>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// An indefinite activity indicator: an arc that grows, shrinks and chases itself while the
// whole drawing turns once every 2 s. Hidden while idle.
class PVActivityIndicator : public QWidget {
    Q_OBJECT
public:
    // What the arc looks like at one moment of the animation.
    struct Frame {
        qreal rotation;    // radians, clockwise
        qreal strokeStart; // fractions of the circle, clockwise from three o'clock
        qreal strokeEnd;
    };

    static constexpr qreal kRotationPeriod = 2.0; // seconds per turn
    static constexpr qreal kStrokePeriod = 1.5;   // seconds per cycle of the stroke group

    explicit PVActivityIndicator(QWidget* parent = nullptr);

    bool animating() const { return m_animating; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

    void startAnimating();
    void stopAnimating();

    // The arc's circle: centred on the view, radius min(width, height) / 2 - line width.
    QPointF arcCenter() const { return m_center; }
    qreal arcRadius() const { return m_radius; }
    // The attached animations by key ("rotation", "stroke"); empty while idle.
    QStringList animationKeys() const { return m_animationKeys; }
    // Seconds since the animations were attached.
    qreal animationTime() const;

    // The arc at t seconds after the animations were attached.
    static Frame frameAt(qreal t);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setUpLayer();
    void updatePath();
    void addAnimations();
    void removeAllAnimations();

    bool m_animating = false;
    QColor m_color;
    qreal m_lineWidth = 4;
    QPointF m_center;
    qreal m_radius = 0;
    QStringList m_animationKeys;
    QElapsedTimer m_clock;
    QTimer m_frameTimer;
};
