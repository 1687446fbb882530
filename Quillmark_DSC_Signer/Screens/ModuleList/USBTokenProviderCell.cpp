/*
 * Builds one module-list row: the item's manufacturer name as a title, its library path as a
 * word-wrapped detail under it, and a fixed-size Login button on the right. Colours come from the
 * palette's current appearance; they are set in the constructor and set again on each appearance
 * change. paintEvent adds a one-pixel separator along the bottom.
 */
#include "USBTokenProviderCell.h"

#include "AccessibleListWidget.h"
#include "Palette.h"
#include "QMButton.h"
#include "USBTokenProviderItem.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

USBTokenProviderCell::USBTokenProviderCell(const USBTokenProviderItem& item, QWidget* parent)
    : QWidget(parent)
    , m_textLabel(new QLabel(item.manufacturerName, this))
    , m_detailTextLabel(new QLabel(item.dylibPath, this))
    , m_loginButton(new QMButton(this)) {
    QFont body = font();
    body.setPixelSize(17);
    m_textLabel->setFont(body);
    // PlainText makes a name or path containing markup characters show as typed instead of being
    // rendered as rich text.
    m_textLabel->setTextFormat(Qt::PlainText);

    QFont caption = font();
    caption.setPixelSize(12);
    m_detailTextLabel->setFont(caption);
    m_detailTextLabel->setTextFormat(Qt::PlainText);
    // Wrapping lets a long library path break over lines instead of widening the row.
    m_detailTextLabel->setWordWrap(true);
    // Inside the list's viewport a label would otherwise take the viewport's text role.
    m_textLabel->setForegroundRole(QPalette::WindowText);
    m_detailTextLabel->setForegroundRole(QPalette::WindowText);

    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setFixedSize(80, 30);
    m_loginButton->setCornerRadius(4);
    m_loginButton->setText(QStringLiteral("Login"));
    QFont semibold = font();
    semibold.setPixelSize(16);
    semibold.setWeight(QFont::DemiBold);
    m_loginButton->setFont(semibold);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The stretches above and below the two labels keep them vertically centred in the row.
    texts->addStretch();
    texts->addWidget(m_textLabel);
    texts->addWidget(m_detailTextLabel);
    texts->addStretch();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    row->addLayout(texts, 1);
    row->addWidget(m_loginButton, 0, Qt::AlignVCenter);

    // What assistive technology says for the row, and for its button, so that one "Login"
    // can be told from the next.
    AccessibleListWidget::nameRow(this, m_loginButton, {item.manufacturerName, item.dylibPath});

    applyColors();
}

void USBTokenProviderCell::applyColors() {
    QPalette title = m_textLabel->palette();
    title.setColor(QPalette::WindowText, Palette::primaryTextColor().current());
    m_textLabel->setPalette(title);
    QPalette detail = m_detailTextLabel->palette();
    detail.setColor(QPalette::WindowText, Palette::secondaryTextColor().current());
    m_detailTextLabel->setPalette(detail);
    const QColor blue = Palette::primaryBlueColor().current();
    m_loginButton->setBorder(1, blue);
    m_loginButton->setTitleColor(blue);
}

void USBTokenProviderCell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The flag stops applyColors from running again if the palette changes made during the call
    // raise another appearance event.
    if (Palette::isAppearanceChange(event) && !m_applyingColors) {
        m_applyingColors = true;
        applyColors();
        m_applyingColors = false;
    }
}

void USBTokenProviderCell::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(Palette::separatorLineColor().current(), 1));
    // The y of height() - 0.5 puts the 1-pixel pen exactly on the bottom pixel row rather than
    // blurring it over two. The line starts at x 16, the row layout's left margin.
    painter.drawLine(QPointF(16, height() - 0.5), QPointF(width(), height() - 0.5));
}
