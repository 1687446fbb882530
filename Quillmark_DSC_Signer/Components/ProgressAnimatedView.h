#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <memory>
#include <optional>

// One circular ring that shows a fraction of itself, starting at the top and running
// clockwise. The ring is centred on the view's centre.
class ProgressAnimatedView : public QWidget {
    Q_OBJECT
public:
    // The drawn ring: what a shape layer would hold.
    struct RingLayer {
        quint64 serial = 0; // tells one built ring from the next
        QSizeF size;        // the layer's frame, starting at the layer origin
        QPointF position;   // centre of the layer in the view
        qreal lineWidth = 0;
        std::optional<QColor> strokeColor;
        qreal strokeEnd = 1; // a fresh ring is drawn in full
        QPainterPath path;   // in layer coordinates
        bool attached = false;
    };

    explicit ProgressAnimatedView(QWidget* parent = nullptr);
    ~ProgressAnimatedView() override;

    std::optional<qreal> radius() const { return m_radius; }
    std::optional<qreal> strokeThickness() const { return m_strokeThickness; }
    std::optional<QColor> strokeColor() const { return m_strokeColor; }
    std::optional<qreal> strokeEnd() const { return m_strokeEnd; }

    void setStrokeThickness(qreal thickness);
    void setStrokeColor(const QColor& color);
    void setStrokeEnd(qreal fraction);
    // Stores a new radius and rebuilds the ring; an equal radius changes nothing.
    void setWithRadius(qreal radius);

    // The ring, built on first use.
    RingLayer* ringAnimatedLayer();
    // The ring when one exists, without building it.
    const RingLayer* existingRingLayer() const { return m_ring.get(); }
    // Attaches the ring (building it when needed) and centres it on the view.
    void layoutAnimatedLayer();

    // A square of side 2 * (radius + thickness / 2 + 5), whatever the given size.
    QSize sizeThatFits() const;
    QSizeF exactSizeThatFits() const;
    QSize sizeHint() const override { return sizeThatFits(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void dropRing();

    std::optional<qreal> m_radius;
    std::optional<qreal> m_strokeThickness;
    std::optional<QColor> m_strokeColor;
    std::optional<qreal> m_strokeEnd;
    std::unique_ptr<RingLayer> m_ring;
};
