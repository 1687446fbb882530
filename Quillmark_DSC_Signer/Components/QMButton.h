#pragma once

#include <QColor>
#include <QPushButton>

class RoundedShadowEffect;

// A push button that dims itself while pressed (alpha 0.5) or disabled (alpha 0.4), draws
// its own background, border and title, and can carry a soft shadow.
class QMButton : public QPushButton {
    Q_OBJECT
public:
    explicit QMButton(QWidget* parent = nullptr);
    explicit QMButton(const QString& title, QWidget* parent = nullptr);

    // The alpha the whole button is drawn with.
    qreal alpha() const { return m_alpha; }

    // Rounds the corners and lays a grey shadow (offset 0, radius 2, opacity 0.5) cast by a
    // rounded rectangle of the bounds.
    virtual void applyShadow(qreal cornerRadius);
    QColor shadowColor() const { return m_shadowColor; }
    qreal shadowOpacity() const { return m_shadowOpacity; }

    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBorder(qreal width, const QColor& color);
    qreal borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    void setTitleColor(const QColor& color);
    QColor titleColor() const { return m_titleColor; }
    // The title colour while disabled; the normal title colour when never set.
    void setDisabledTitleColor(const QColor& color);
    QColor currentTitleColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updateAlpha();
    void resolveShadowColor();

    qreal m_alpha = 1.0;
    qreal m_cornerRadius = 0;
    QColor m_backgroundColor = Qt::transparent;
    qreal m_borderWidth = 0;
    QColor m_borderColor = Qt::transparent;
    QColor m_titleColor;
    QColor m_disabledTitleColor;
    QColor m_shadowColor;
    qreal m_shadowOpacity = 0;
    RoundedShadowEffect* m_shadow = nullptr;
};
