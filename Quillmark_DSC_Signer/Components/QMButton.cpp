/*
 * The button keeps one drawing alpha taken from its pressed and enabled state and paints its own
 * rounded background, border, centred icon, title and focus ring with it. The pressed and released
 * signals, enabled changes and resizes call updateAlpha, which repaints only when the alpha moves,
 * and paintEvent recomputes the alpha anyway. The shadow colour comes from the palette's light or
 * dark scheme and is resolved again on palette and style changes. The shadow effect exists only
 * after applyShadow, is created once and is handed to the button through setGraphicsEffect.
 */
#include "QMButton.h"

#include "Accessibility.h"
#include "Palette.h"
#include "RoundedShadowEffect.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

QMButton::QMButton(QWidget* parent)
    : QMButton(QString(), parent) {}

QMButton::QMButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent)
    , m_titleColor(palette().color(QPalette::ButtonText)) {
    setFlat(true);
    connect(this, &QAbstractButton::pressed, this, &QMButton::updateAlpha);
    connect(this, &QAbstractButton::released, this, &QMButton::updateAlpha);
    // The rows' Login and Sign, the card's buttons and the empty state's add button.
    Accessibility::pressOnEnter(this);
    // No shadow effect exists yet, so this only stores the resolved colour for a later
    // applyShadow.
    resolveShadowColor();
}

// Example: enabled and down gives 0.5, enabled and up gives 1.0, and disabled gives 0.4 whether
// down or not.
static qreal alphaForState(bool down, bool enabled) {
    // Disabled wins over pressed.
    if (!enabled) {
        return 0.4;
    }
    return down ? 0.5 : 1.0;
}

void QMButton::updateAlpha() {
    const qreal alpha = alphaForState(isDown(), isEnabled());
    // The three possible alphas are fixed non-zero constants, so the comparison only skips
    // repaints when the state change leaves the alpha as it was, such as a release while disabled.
    if (!qFuzzyCompare(alpha, m_alpha)) {
        m_alpha = alpha;
        update();
    }
}

void QMButton::applyShadow(qreal cornerRadius) {
    setCornerRadius(cornerRadius);
    resolveShadowColor();
    // The opacity is set before the colour below, so the effect's colour carries half the palette
    // alpha.
    m_shadowOpacity = 0.5;
    // Later calls reuse the one effect and only update its corner radius and colour.
    if (!m_shadow) {
        m_shadow = new RoundedShadowEffect(this);
        m_shadow->setBlurRadius(2 * 2); // a blur of radius 2 spreads over twice that
        setGraphicsEffect(m_shadow);
    }
    m_shadow->setCornerRadius(cornerRadius);
    QColor color = m_shadowColor;
    // Example: a shadow grey with alpha 1.0 reaches the effect with alpha 0.5.
    color.setAlphaF(color.alphaF() * float(m_shadowOpacity));
    m_shadow->setColor(color);
}

void QMButton::resolveShadowColor() {
    m_shadowColor = Palette::shadowGreyColor().resolved(Palette::schemeOf(palette()));
    // Before applyShadow the opacity is 0 and no effect exists, so nothing is drawn with this
    // colour yet.
    if (m_shadow) {
        QColor color = m_shadowColor;
        color.setAlphaF(color.alphaF() * float(m_shadowOpacity));
        m_shadow->setColor(color);
    }
}

void QMButton::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    update();
}

void QMButton::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    update();
}

void QMButton::setBorder(qreal width, const QColor& color) {
    m_borderWidth = width;
    m_borderColor = color;
    update();
}

void QMButton::setTitleColor(const QColor& color) {
    m_titleColor = color;
    update();
}

void QMButton::setDisabledTitleColor(const QColor& color) {
    m_disabledTitleColor = color;
    update();
}

QColor QMButton::currentTitleColor() const {
    // A default-constructed QColor is invalid, which is how an unset disabled colour falls back to
    // the normal one.
    if (!isEnabled() && m_disabledTitleColor.isValid()) {
        return m_disabledTitleColor;
    }
    return m_titleColor;
}

void QMButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    updateAlpha();
}

void QMButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    switch (event->type()) {
    case QEvent::EnabledChange:
        updateAlpha();
        break;
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        // The appearance may have switched between light and dark.
        resolveShadowColor();
        break;
    default:
        break;
    }
}

bool QMButton::event(QEvent* event) {
    // A change of the application-wide palette arrives here as its own event type, so it is
    // handled apart from changeEvent's widget palette change.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        resolveShadowColor();
    }
    return QPushButton::event(event);
}

void QMButton::paintEvent(QPaintEvent*) {
    // Every paint re-applies the alpha of the current state, as a layout pass would.
    m_alpha = alphaForState(isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alpha);

    // A pen is centred on its path, so insetting by half the border width keeps the whole stroke
    // inside the widget; a width of 2 insets each side by 1.
    const qreal inset = m_borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(box, m_cornerRadius, m_cornerRadius);
    // The default background is transparent, so nothing is filled until a colour is set.
    if (m_backgroundColor.alpha() > 0) {
        painter.fillPath(path, m_backgroundColor);
    }
    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.drawPath(path);
    }
    if (!icon().isNull()) {
        const QSize size = iconSize();
        // The icon is centred at its icon size; the title below is centred on the same rectangle
        // and drawn after it.
        const QRect iconRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                             size);
        icon().paint(&painter, iconRect, Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(currentTitleColor());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (hasFocus()) {
        // The focus ring sits just inside the edge in the title's colour, which is chosen to
        // stand out from the button's own fill, whatever that is.
        constexpr qreal ringInset = 3;
        constexpr qreal ringWidth = 2;
        painter.setPen(QPen(currentTitleColor(), ringWidth));
        painter.setBrush(Qt::NoBrush);
        // Example: a corner radius of 10 gives the ring a radius of 7; any radius of 3 or less
        // gives square corners.
        const qreal radius = qMax<qreal>(0, m_cornerRadius - ringInset);
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(ringInset, ringInset, -ringInset, -ringInset), radius, radius);
    }
}
