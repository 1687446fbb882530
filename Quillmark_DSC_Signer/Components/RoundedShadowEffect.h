#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>

// Casts a soft shadow from a rounded rectangle of the widget's bounds, whatever the widget
// itself paints (a transparent button with a title still casts a whole box), then draws the
// widget over it: what a layer's shadow path does for a view.
class RoundedShadowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit RoundedShadowEffect(QObject* parent = nullptr);

    // The shadow's colour, with its opacity in the alpha.
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    // How far the shadow spreads past the bounds.
    qreal blurRadius() const { return m_blurRadius; }
    void setBlurRadius(qreal radius);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    int padding() const;
    const QImage& shadowFor(const QSizeF& size);

    QColor m_color = Qt::transparent;
    qreal m_cornerRadius = 0;
    qreal m_blurRadius = 0;
    // The last shadow drawn, kept until the size or a setting changes.
    QImage m_shadow;
    QSizeF m_shadowSize;
};
