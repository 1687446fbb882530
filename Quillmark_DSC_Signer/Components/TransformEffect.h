#pragma once

#include <QGraphicsEffect>

// Draws a widget, with its children, scaled about its centre, moved and faded: what a layer
// transform and an alpha animation do for a view. Identity draws the widget untouched.
class TransformEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit TransformEffect(QObject* parent = nullptr);

    qreal scale() const { return m_scale; }
    void setScale(qreal scale);
    QPointF translation() const { return m_translation; }
    void setTranslation(const QPointF& translation);
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    qreal m_scale = 1;
    QPointF m_translation;
    qreal m_opacity = 1;
};
