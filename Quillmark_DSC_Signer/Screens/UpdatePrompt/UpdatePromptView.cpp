#include "UpdatePromptView.h"

#include "Accessibility.h"
#include "Bundle.h"
#include "Palette.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int stackSpacing = 20;
constexpr int symbolSize = 80;
constexpr int notesPadding = 20;
constexpr int buttonPadding = 80;
constexpr int buttonCornerRadius = 10;

// A closed package: front, side and lid faces with a band across the lid, in the spirit of the
// platform's package symbol. Drawn in the page's text colour: the platform's symbol is black on
// a light page, and black would all but vanish on the dark one.
QPixmap packageSymbol(qreal devicePixelRatio, const QColor& colour) {
    QPixmap pixmap(QSize(symbolSize, symbolSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    const QPointF top(40, 8), left(8, 24), right(72, 24), center(40, 40);
    const QPointF bottom(40, 74), bottomLeft(8, 58), bottomRight(72, 58);

    QPainterPath lid;
    lid.moveTo(top);
    lid.lineTo(right);
    lid.lineTo(center);
    lid.lineTo(left);
    lid.closeSubpath();
    QPainterPath leftFace;
    leftFace.moveTo(left + QPointF(0, 3));
    leftFace.lineTo(center + QPointF(-1.5, 3));
    leftFace.lineTo(bottom + QPointF(-1.5, 0));
    leftFace.lineTo(bottomLeft);
    leftFace.closeSubpath();
    QPainterPath rightFace;
    rightFace.moveTo(right + QPointF(0, 3));
    rightFace.lineTo(center + QPointF(1.5, 3));
    rightFace.lineTo(bottom + QPointF(1.5, 0));
    rightFace.lineTo(bottomRight);
    rightFace.closeSubpath();

    p.setBrush(colour);
    p.drawPath(lid);
    p.drawPath(leftFace);
    p.drawPath(rightFace);

    // The band over the lid and down the front, cut out of the black.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(24, 16), QPointF(56, 32));
    p.drawLine(QPointF(56, 35), QPointF(56, 52));
    return pixmap;
}

} // namespace

UpdatePromptView::UpdatePromptView(const UpdateInfo& updateInfo, QWidget* parent)
    : QWidget(parent)
    , m_updateInfo(updateInfo)
    , m_titleLabel(new QLabel(this))
    , m_releaseNotesLabel(new QLabel(this))
    , m_downloadButton(new QPushButton(this)) {
    setObjectName(QStringLiteral("updatePromptView"));
    setAutoFillBackground(true);
    const Bundle& bundle = Bundle::main();

    m_symbol = new QLabel(this);
    m_symbol->setObjectName(QStringLiteral("packageSymbol"));
    m_symbol->setFixedSize(symbolSize, symbolSize);

    QFont titleFont = font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setText(bundle.localizedString(QStringLiteral("New update is available!")));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setWordWrap(true);

    QFont bodyFont = font();
    bodyFont.setPixelSize(17);
    m_releaseNotesLabel->setObjectName(QStringLiteral("releaseNotesLabel"));
    m_releaseNotesLabel->setFont(bodyFont);
    m_releaseNotesLabel->setTextFormat(Qt::PlainText);
    m_releaseNotesLabel->setText(updateInfo.release_notes);
    m_releaseNotesLabel->setAlignment(Qt::AlignCenter);
    m_releaseNotesLabel->setWordWrap(true);

    m_downloadButton->setText(bundle.localizedString(QStringLiteral("Download new version")));
    m_downloadButton->setCursor(Qt::PointingHandCursor);
    m_downloadButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button is the page's one stop for the keyboard, so a screen reader tells the rest of
    // the page with it: what is new, in the words the page shows.
    m_downloadButton->setAccessibleDescription(m_titleLabel->text() + u'\n' +
                                               updateInfo.release_notes);
    Accessibility::pressOnEnter(m_downloadButton);
    connect(m_downloadButton, &QPushButton::clicked, this, &UpdatePromptView::openDownload);

    auto* notesRow = new QHBoxLayout;
    notesRow->setContentsMargins(notesPadding, 0, notesPadding, 0);
    notesRow->addWidget(m_releaseNotesLabel);

    auto* buttonStack = new QVBoxLayout;
    buttonStack->setSpacing(12);
    buttonStack->setContentsMargins(buttonPadding, 0, buttonPadding, 0);
    buttonStack->addWidget(m_downloadButton);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(stackSpacing);
    stack->addStretch(1);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    stack->addWidget(m_titleLabel);
    stack->addLayout(notesRow);
    stack->addLayout(buttonStack);
    stack->addStretch(1);
    applyColors();
}

void UpdatePromptView::applyColors() {
    // setPalette below comes back through changeEvent; one pass is enough.
    if (m_applyingColors) {
        return;
    }
    const QScopedValueRollback applying(m_applyingColors, true);
    const QColor page = Palette::screenBackgroundColor().current();
    const QColor text = Palette::primaryTextColor().current();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, page);
    colours.setColor(QPalette::WindowText, text);
    setPalette(colours);
    m_symbol->setPixmap(packageSymbol(devicePixelRatioF() > 1 ? 2.0 : 1.0, text));
    // The border takes the fill's colour, and with keyboard focus the colour of the page's
    // text, which stands out from the page and from the blue alike (a style sheet draws no
    // focus of its own).
    m_downloadButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #007aff; color: white; "
                       "border: 2px solid #007aff; border-radius: %1px; padding: 6px 14px; "
                       "font-size: 17px; }"
                       "QPushButton:pressed { background-color: #0062cc; }"
                       "QPushButton:focus { border-color: %2; }")
            .arg(buttonCornerRadius)
            .arg(text.name()));
}

void UpdatePromptView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Follow the desktop's light or dark appearance.
    if (Palette::isAppearanceChange(event)) {
        applyColors();
    }
}

void UpdatePromptView::openDownload() {
    // The address comes from a downloaded document; only a web address is handed to the
    // desktop, never a local file or another program's scheme.
    const QUrl url(m_updateInfo.download_url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return;
    }
    QDesktopServices::openUrl(url);
}
