/*
 * Draws a centred placeholder page: an illustration, a bold title and a wrapping rich-text
 * description whose closing words are styled as a link. The constructor adopts the three labels
 * and styles them once. applyColors rebuilds the palette and the description's HTML, and runs
 * again on appearance changes and on focus changes of the description. placeSubviews sets
 * positions by hand on each resize, measured from the page centre and 80% of its width. A
 * left-click release on the description, or Return, Enter or Space while it has focus, opens the
 * configured help address.
 */
#include "PlaceHolderView.h"

#include "Accessibility.h"
#include "Bundle.h"
#include "Configuration.h"
#include "Palette.h"

#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QUrl>

namespace {

// Offsets are in pixels from the page centre: the image centre sits 80 above it and the title
// centre 20 below.
constexpr int imageSize = 100;
constexpr int imageCenterOffset = -80;
constexpr int titleCenterOffset = 20;
constexpr int descriptionSpacing = 6;
constexpr qreal textWidthRatio = 0.8;

// This must stay the exact tail of descriptionText, since applyColors splits the text at this
// phrase to wrap it in the link span.
const QString linkWords = QStringLiteral("Learn more");

// The platform's own link blue.
const QColor systemBlue = QColor::fromRgb(0, 122, 255);

// HexArgb keeps alpha in the style strings; for example, opaque systemBlue becomes "#ff007aff".
QString colorName(const QColor& color) {
    return color.name(QColor::HexArgb);
}

} // namespace

// The labels start without a parent and layoutPlaceholder adopts them, so an override of it must
// still parent them to this view.
PlaceHolderView::PlaceHolderView(QWidget* parent)
    : QWidget(parent)
    , m_titleLabel(new QLabel)
    , m_subTitleLabel(new QLabel)
    , m_imageView(new QLabel) {
    setObjectName(QStringLiteral("placeHolderView"));
    setAutoFillBackground(true);
    layoutPlaceholder();
}

QString PlaceHolderView::descriptionText() {
    return QStringLiteral("Quillmark DSC Signer allows you to sign Quillmark documents using your "
                          "Digital Signature Certificate (DSC). ") +
           linkWords;
}

void PlaceHolderView::layoutPlaceholder() {
    for (QLabel* label : {m_imageView, m_titleLabel, m_subTitleLabel}) {
        label->setParent(this);
    }

    // The illustration fills its 100 by 100 square (drawn at twice the size for sharp
    // high-density screens).
    QPixmap image(Bundle::main().resourcePath() + QStringLiteral("/usbSigner@2x.png"));
    // A ratio of 2 halves the pixmap's logical size, and the scaled contents then fit it to the
    // fixed 100 by 100 label.
    image.setDevicePixelRatio(2.0);
    m_imageView->setPixmap(image);
    m_imageView->setScaledContents(true);
    m_imageView->setFixedSize(imageSize, imageSize);

    QFont titleFont = font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setText(QStringLiteral("Sign with Quillmark"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setWordWrap(false);

    QFont bodyFont = font();
    bodyFont.setPixelSize(17);
    bodyFont.setWeight(QFont::Normal);
    m_subTitleLabel->setFont(bodyFont);
    m_subTitleLabel->setTextFormat(Qt::RichText);
    m_subTitleLabel->setWordWrap(true);
    m_subTitleLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_subTitleLabel->setCursor(Qt::PointingHandCursor);
    // The whole label reacts, not only the link words.
    m_subTitleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Key presses, focus changes and mouse releases on the label go to eventFilter below.
    m_subTitleLabel->installEventFilter(this);
    // Tab reaches it too, and Return or Space follow it; for assistive technology it is a
    // link, named by its sentence.
    m_subTitleLabel->setObjectName(QStringLiteral("descriptionLink"));
    m_subTitleLabel->setFocusPolicy(Qt::StrongFocus);
    Accessibility::setRole(m_subTitleLabel, QAccessible::Link);
    m_subTitleLabel->setAccessibleName(descriptionText());

    applyColors();
}

void PlaceHolderView::applyColors() {
    // setPalette below comes back through changeEvent; one pass is enough.
    if (m_applyingColors) {
        return;
    }
    // The flag returns to false on every exit from this method, so later appearance changes
    // recolour again.
    const QScopedValueRollback applying(m_applyingColors, true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Palette::screenBackgroundColor().current());
    setPalette(palette);

    QPalette titlePalette = m_titleLabel->palette();
    titlePalette.setColor(QPalette::WindowText, Palette::primaryTextColor().current());
    m_titleLabel->setPalette(titlePalette);

    // Line spacing 2 points over the font's own, the link words in blue and underlined.
    const QString text = descriptionText();
    // Text before this index stays plain, the phrase goes into the span, and the rest follows the
    // span.
    const qsizetype link = text.indexOf(linkWords);
    // With keyboard focus the link words are drawn in the page's colours turned round: the
    // desktop's selection colours may stand out from the page by as little as 2.5:1, the page's
    // text always does.
    const QString linkStyle = m_subTitleLabel->hasFocus()
                                  ? QStringLiteral("color:%1; background-color:%2")
                                        .arg(colorName(Palette::screenBackgroundColor().current()),
                                             colorName(Palette::primaryTextColor().current()))
                                  : QStringLiteral("color:%1").arg(colorName(systemBlue));
    // The line height is the font's spacing plus 2, so a lineSpacing of 20 gives line-height:22px.
    // Every text part is HTML-escaped before it goes into the markup.
    const QString html =
        QStringLiteral("<p style=\"line-height:%1px; color:%2\">%3<span style=\"%4; "
                       "text-decoration:underline\">%5</span>%6</p>")
            .arg(QFontMetrics(m_subTitleLabel->font()).lineSpacing() + 2)
            .arg(colorName(Palette::secondaryTextColor().current()),
                 text.left(link).toHtmlEscaped(), linkStyle, linkWords.toHtmlEscaped(),
                 text.mid(link + linkWords.size()).toHtmlEscaped());
    m_subTitleLabel->setText(html);
}

void PlaceHolderView::placeSubviews() {
    const QPoint center = rect().center();
    // A 500-pixel-wide page gives 400-pixel text columns, centred horizontally.
    const int textWidth = qRound(width() * textWidthRatio);

    // With the centre at (250, 300), the 100-pixel image's top-left lands at (200, 170).
    m_imageView->move(center.x() - imageSize / 2, center.y() + imageCenterOffset - imageSize / 2);

    const int titleHeight = m_titleLabel->sizeHint().height();
    m_titleLabel->setGeometry(center.x() - textWidth / 2,
                              center.y() + titleCenterOffset - titleHeight / 2, textWidth,
                              titleHeight);

    const int descriptionHeight = m_subTitleLabel->heightForWidth(textWidth);
    // QRect::bottom is the last row inside the rectangle, so the +1 puts the description exactly 6
    // pixels below the title. heightForWidth sizes it so wrapped lines are not cut.
    m_subTitleLabel->setGeometry(center.x() - textWidth / 2,
                                 m_titleLabel->geometry().bottom() + 1 + descriptionSpacing,
                                 textWidth, descriptionHeight);
}

void PlaceHolderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSubviews();
}

void PlaceHolderView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Follow the desktop's light or dark appearance.
    if (Palette::isAppearanceChange(event)) {
        applyColors();
    }
}

bool PlaceHolderView::eventFilter(QObject* watched, QEvent* event) {
    // The link colours depend on hasFocus, so the HTML is rebuilt when focus enters or leaves.
    if (watched == m_subTitleLabel &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        applyColors();
    }
    if (watched == m_subTitleLabel && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            handleTapOnLabel();
            return true;
        }
    }
    if (watched == m_subTitleLabel && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            m_subTitleLabel->rect().contains(mouse->position().toPoint())) {
            handleTapOnLabel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlaceHolderView::handleTapOnLabel() {
    const QUrl url(Configuration::string(QStringLiteral("HelpArticleURL")), QUrl::StrictMode);
    // StrictMode rejects malformed input instead of repairing it. An empty setting or a value
    // without a scheme, such as a bare path, opens nothing.
    if (!url.isValid() || url.scheme().isEmpty()) {
        return;
    }
    QDesktopServices::openUrl(url);
}
