/*
 * Shows a modal progress and status overlay: a panel holds a full-size mask and a rounded box with
 * a spinner or two progress rings, an image with an animated check mark, and a wrapped status
 * label. The panel sits under a touch-catching control view that is parented to a host window.
 * Each show call sets the label, reattaches the views, optionally waits out a grace timer, then
 * lays out and positions the box and animates its scale and opacity in; an image display then
 * starts a timer that dismisses it. Dismissal animates out, restores focus and detaches every
 * layer. m_maskAlpha is the shared visible flag, m_activityCount pairs shows with popActivity, and
 * all painting runs through eventFilter.
 */
#include "RKHUD.h"

#include "Accessibility.h"
#include "PVActivityIndicator.h"
#include "Palette.h"
#include "ProgressAnimatedView.h"
#include "QMFont.h"
#include "RKHUDControlView.h"
#include "Timing.h"
#include "TransformEffect.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVariantAnimation>
#include <QtMath>

#include <cmath>
#include <utility>

namespace {

// Process-wide and shared by every instance; setViewForExtension turns it on and nothing here
// turns it off. It switches geometry to the extension view or the primary screen and disables
// front-window and keyboard lookups.
bool g_extensionMode = false;

// The box starts each fade-in at 1.3 times its size and shrinks to 1.0; dismissal divides the
// stored box scale by the same factor.
constexpr qreal kFadeScale = 1.3;
// Padding on the left and right, above the content and below the label. For example, a label 120
// wide with a 44-wide spinner gives a box max(120, 44) + 80 = 200 wide.
constexpr qreal kBoxPadding = 40;
constexpr qreal kTextGap = 8;
// Wrap bounds for measuring the status, so one line of text is never wider than 200.
const QSizeF kMaxTextSize(200, 300);
const QColor kSystemGreen(52, 199, 89);

// Only the screen's size is used, placed at the origin, because it serves as a local frame for the
// panel and catcher; it is an empty rect when there is no screen.
QRect primaryScreenRect() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRect(QPoint(0, 0), screen->geometry().size()) : QRect();
}

// Images the panel draws itself, in place of the platform's symbol images.
QImage drawSymbol(const std::function<void(QPainter&)>& draw) {
    // 70 by 70 pixels at ratio 2 is a 35 by 35 logical canvas, which holds the symbols'
    // coordinates (the circles end at 3 + 29 = 32).
    QImage image(70, 70, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The strokes are black; showImage recolours them through tinted when image tinting is on.
    QPen pen(Qt::black, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    draw(painter);
    return image;
}

QImage infoCircleImage() {
    return drawSymbol([](QPainter& p) {
        p.drawEllipse(QRectF(3, 3, 29, 29));
        p.drawLine(QPointF(17.5, 15), QPointF(17.5, 25));
        p.drawPoint(QPointF(17.5, 10.5));
    });
}

// The constructor uses this as the success image.
QImage pencilImage() {
    return drawSymbol([](QPainter& p) {
        QPainterPath path;
        path.moveTo(8, 27);
        path.lineTo(10, 20);
        path.lineTo(24, 6);
        path.lineTo(29, 11);
        path.lineTo(15, 25);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(21, 9), QPointF(26, 14));
    });
}

QImage xmarkCircleImage() {
    return drawSymbol([](QPainter& p) {
        p.drawEllipse(QRectF(3, 3, 29, 29));
        p.drawLine(QPointF(12.5, 12.5), QPointF(22.5, 22.5));
        p.drawLine(QPointF(22.5, 12.5), QPointF(12.5, 22.5));
    });
}

// The image drawn in one colour through its own alpha, as a template image is.
QImage tinted(const QImage& image, const QColor& color) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn keeps each pixel's alpha and replaces its colour, so every drawn pixel takes
    // `color` at its own coverage and transparent pixels stay transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

// Maps a window's type and flags onto the HUD's level scale so frontWindow can compare it with
// m_maxSupportedWindowLevel: popups and tooltips count as Alert, stay-on-top windows as StatusBar,
// all others as Normal.
int windowLevel(const QWidget* window) {
    const Qt::WindowFlags flags = window->windowFlags();
    if (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) {
        return RKHUD::Alert;
    }
    if (flags.testFlag(Qt::WindowStaysOnTopHint)) {
        return RKHUD::StatusBar;
    }
    return RKHUD::Normal;
}

// A three-point polyline in the coordinates of the 60 by 60 check-mark frame that paintBox
// translates to; strokePrefix draws part of it as the animation runs.
QPainterPath checkMarkPath() {
    QPainterPath path;
    path.moveTo(19.000570017100515, 30.0);
    path.lineTo(29.100785721214475, 38.000177334160895);
    path.lineTo(43.00150505267685, 22.00058668231153);
    return path;
}

// The first `fraction` of a polyline path, by length.
QPainterPath strokePrefix(const QPainterPath& path, qreal fraction) {
    if (fraction >= 1) {
        return path;
    }
    QPainterPath result;
    // A fraction of 0 or less, or an empty path, gives an empty path; 1 or more returns the whole
    // path.
    if (fraction <= 0 || path.elementCount() == 0) {
        return result;
    }
    // Only element positions are read, so every segment is measured as a straight line. For
    // example, segments of length 10 and 20 at fraction 0.5 give a target of 15: the first segment
    // is taken whole (walked 10), and the second ends at t = (15 - 10) / 20 = 0.25 of its length.
    const qreal target = path.length() * fraction;
    qreal walked = 0;
    QPointF previous(path.elementAt(0).x, path.elementAt(0).y);
    result.moveTo(previous);
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPointF next(path.elementAt(i).x, path.elementAt(i).y);
        const qreal segment = QLineF(previous, next).length();
        if (walked + segment >= target) {
            // A zero-length segment gives t = 0 instead of dividing by zero.
            const qreal t = segment > 0 ? (target - walked) / segment : 0;
            result.lineTo(previous + (next - previous) * t);
            return result;
        }
        result.lineTo(next);
        walked += segment;
        previous = next;
    }
    // Reached only when rounding leaves the walked total just under the target; the full polyline
    // is returned.
    return result;
}

} // namespace

RKHUD::RKHUD(const QRect& frame, QObject* parent)
    : QObject(parent)
    , m_font(QMFont::preferredFont(QMFont::TextStyle::Subheadline))
    , m_backgroundLayerColor(QColor::fromRgbF(0, 0, 0, 0.4f)) {
    // A parentless holder for the spinner while it must not show: moving the spinner here takes it
    // out of the box without deleting it.
    m_offstage = new QWidget;
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("RKHUD"));
    m_panel->setGeometry(frame);
    // The panel lets mouse events through; the control view decides whether touches are caught.
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_panel->setAttribute(Qt::WA_NoSystemBackground);
    // With the filter in place, eventFilter paints the panel's background colour instead of the
    // widget doing so.
    m_panel->installEventFilter(this);

    m_infoImage = infoCircleImage();
    m_successImage = pencilImage();
    m_errorImage = xmarkCircleImage();
    m_activityCount = 0;
    // The views are built up front; backgroundView builds the box as a side effect (it stacks
    // itself under it), so the mask always sits below the box.
    backgroundView();
    imageView();
    activityIndicator();
    backgroundRingView();
    statusLabel();
    // Zero means hidden: isVisible and fadeIn both read this flag.
    m_maskAlpha = 0;
    m_panel->setAccessibleName(QStringLiteral("RKHUD"));
}

// Views that are still parented die with their parent, so only the detached ones are deleted here.
// The panel is taken off the control view first, so deleting the catcher does not delete the panel
// as well; the panel is deleted explicitly afterwards.
RKHUD::~RKHUD() {
    unregisterNotifications();
    if (m_controlView) {
        m_panel->setParent(nullptr);
        delete m_controlView;
    }
    for (QWidget* view : {static_cast<QWidget*>(m_ringView),
                          static_cast<QWidget*>(m_backgroundRingView), m_backgroundView}) {
        if (view && !view->parent()) {
            delete view;
        }
    }
    // A box that is still under the panel goes when the panel is deleted, so it is deleted here
    // only when it has been detached.
    if (m_hudView && m_hudView->parent() != m_panel) {
        delete m_hudView;
    }
    delete m_panel;
    delete m_offstage;
}

RKHUD* RKHUD::shared() {
    // The QPointer clears itself if the instance is destroyed (for example, with the application
    // object), so the next call builds a new one.
    static QPointer<RKHUD> instance;
    if (!instance) {
        instance = new RKHUD(initialFrame(), qApp);
    }
    return instance;
}

// The frame is the primary screen in extension mode, or the active window's rect while the
// application is active; otherwise it is empty, and positionHUD sets the real geometry at the
// first fade-in.
QRect RKHUD::initialFrame() {
    if (g_extensionMode) {
        return primaryScreenRect();
    }
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        if (QWidget* window = QApplication::activeWindow()) {
            return window->rect();
        }
    }
    return {};
}

bool RKHUD::isExtensionMode() {
    return g_extensionMode;
}

// This flips the global mode, so it affects every instance, not only this one.
void RKHUD::setViewForExtension(QWidget* view) {
    g_extensionMode = true;
    m_viewForExtension = view;
}

// Each border setter creates the box if it does not exist yet and repaints it; paintBox reads the
// stored values.
void RKHUD::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    hudView()->update();
}

void RKHUD::setBorderColor(const QColor& color) {
    m_borderColor = color;
    hudView()->update();
}

void RKHUD::setBorderWidth(qreal width) {
    m_borderWidth = width;
    hudView()->update();
}

// Any explicit colour switches the style to Custom, so fadeInEffects uses the HUD colour, then
// this one, for the box.
void RKHUD::setBackgroundColor(const QColor& color) {
    m_panelBackgroundColor = color;
    m_defaultStyle = Style::Custom;
    m_panel->update();
}

// The box colour is only picked up by the next fadeInEffects, so a box already on screen keeps its
// colour.
void RKHUD::setHudBackgroundColor(const QColor& color) {
    m_hudBackgroundColor = color;
    m_defaultStyle = Style::Custom;
}

void RKHUD::setHudViewCustomBlurEffect(qreal radius) {
    m_hudViewCustomBlurEffect = radius;
    m_defaultStyle = Style::Custom;
}

void RKHUD::setImageViewSize(const QSizeF& size) {
    m_imageViewSize = size;
}

// This follows the effects flag, not widget visibility: it turns true when a fade-in starts and
// false when a fade-out starts, even while the box is still animating.
bool RKHUD::isVisible() const {
    return m_maskAlpha > 0;
}

bool RKHUD::hasGraceTimer() const {
    return m_graceTimer != nullptr;
}

bool RKHUD::hasFadeOutTimer() const {
    return m_fadeOutTimer != nullptr;
}

// Reported in seconds; 0 when no auto-dismiss is pending.
double RKHUD::fadeOutTimerInterval() const {
    return m_fadeOutTimer ? m_fadeOutTimer->interval() / 1000.0 : 0;
}

// ---- views -------------------------------------------------------------------------------

QWidget* RKHUD::hudView() {
    // The box is created lazily under the panel. Its TransformEffect carries the scale and opacity
    // that animateBox drives, starting from the current shown fade.
    if (!m_hudView) {
        m_hudView = new QWidget(m_panel);
        m_hudView->setObjectName(QStringLiteral("HUDView"));
        m_hudView->setAccessibleName(QStringLiteral("HUD View"));
        m_hudView->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_hudView->setAttribute(Qt::WA_NoSystemBackground);
        m_hudView->installEventFilter(this);
        m_boxEffect = new TransformEffect(m_hudView);
        m_boxEffect->setOpacity(m_shownFade);
        m_hudView->setGraphicsEffect(m_boxEffect);
        m_hudView->setVisible(true);
    }
    return m_hudView;
}

QLabel* RKHUD::imageView() {
    if (!m_imageView) {
        // Scaled contents make any image fill the fixed image-view size.
        m_imageView = new QLabel(hudView());
        m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_imageView->setScaledContents(true);
        m_imageView->resize(qCeil(m_imageViewSize.width()), qCeil(m_imageViewSize.height()));
    }
    return m_imageView;
}

PVActivityIndicator* RKHUD::activityIndicator() {
    if (!m_activityIndicator) {
        // The spinner starts offstage, so it does not show until showProgress moves it into the
        // box.
        m_activityIndicator = new PVActivityIndicator(m_offstage);
        m_activityIndicator->resize(44, 44);
        m_activityIndicator->setColor(kSystemGreen);
        m_activityIndicator->startAnimating();
    }
    return m_activityIndicator;
}

QLabel* RKHUD::statusLabel() {
    if (!m_statusLabel) {
        // The label is created parentless and is reparented under the box whenever it has lost its
        // parent.
        m_statusLabel = new QLabel;
        m_statusLabel->setAlignment(Qt::AlignCenter);
        m_statusLabel->setWordWrap(true);
        m_statusLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_statusLabel->setAutoFillBackground(false);
        m_statusLabel->setTextFormat(Qt::PlainText);
        // The status is news: a screen reader speaks it as it comes, wherever the focus is.
        Accessibility::setNotice(m_statusLabel);
    }
    if (!m_statusLabel->parent()) {
        m_statusLabel->setParent(hudView());
    }
    // Colour, font and visibility are reapplied on every call, so many methods use this getter to
    // pick up style changes.
    QPalette palette = m_statusLabel->palette();
    palette.setColor(QPalette::WindowText, statusTextColor());
    m_statusLabel->setPalette(palette);
    m_statusLabel->setFont(m_font);
    m_statusLabel->setVisible(true);
    return m_statusLabel;
}

QColor RKHUD::statusTextColor() const {
    if (m_foregroundColor) {
        return *m_foregroundColor;
    }
    // With no explicit foreground colour, the text is white for Dark and black for Light and
    // Custom.
    return m_defaultStyle == Style::Dark ? QColor(Qt::white) : QColor(Qt::black);
}

// The ring stays parentless until showProgress attaches it. Each call refreshes its thickness,
// colour and radius (the no-text radius when the label is empty) and recentres it on its old
// centre, so a change of size keeps it in place.
ProgressAnimatedView* RKHUD::ringView() {
    if (!m_ringView) {
        m_ringView = new ProgressAnimatedView;
    }
    m_ringView->setStrokeThickness(m_ringThickness);
    m_ringView->setStrokeColor(Palette::accentTintColor().current());
    m_ringView->setWithRadius(statusLabel()->text().isEmpty() ? m_ringNoTextRadius : m_ringRadius);
    placeRing(m_ringView, m_ringView->geometry().center());
    return m_ringView;
}

ProgressAnimatedView* RKHUD::backgroundRingView() {
    if (!m_backgroundRingView) {
        m_backgroundRingView = new ProgressAnimatedView;
        // A full stroke: this ring is the track that the progress ring fills.
        m_backgroundRingView->setStrokeEnd(1);
    }
    m_backgroundRingView->setStrokeColor(QColor::fromRgbF(1, 1, 1, 0.2f));
    m_backgroundRingView->setStrokeThickness(m_ringThickness);
    m_backgroundRingView->setWithRadius(statusLabel()->text().isEmpty() ? m_ringNoTextRadius
                                                                        : m_ringRadius);
    placeRing(m_backgroundRingView, m_backgroundRingView->geometry().center());
    return m_backgroundRingView;
}

void RKHUD::placeRing(ProgressAnimatedView* ring, const QPointF& centre) {
    // A widget cannot draw outside itself, so the ring's view is as large as its ring and
    // centred where the ring goes.
    const QSize size = ring->sizeThatFits();
    // For example, a ring that fits 50 by 50 centred at (100, 80) gets the geometry (75, 55, 50,
    // 50).
    ring->setGeometry(qRound(centre.x() - size.width() / 2.0),
                      qRound(centre.y() - size.height() / 2.0), size.width(), size.height());
}

// The mask layer fills the panel. When dismissal has detached it, it is put back under the panel
// and below the box; its geometry is refreshed on every call.
QWidget* RKHUD::backgroundView() {
    if (!m_backgroundView) {
        m_backgroundView = new QWidget;
        m_backgroundView->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_backgroundView->setAttribute(Qt::WA_NoSystemBackground);
        m_backgroundView->installEventFilter(this);
    }
    if (!m_backgroundView->parent()) {
        m_backgroundView->setParent(m_panel);
        m_backgroundView->stackUnder(hudView());
        m_backgroundView->setVisible(true);
    }
    m_backgroundView->setGeometry(m_panel->rect());
    m_backgroundView->update();
    return m_backgroundView;
}

QColor RKHUD::maskColor() const {
    // Black is a 5% black mask and Custom uses m_backgroundLayerColor (40% black from the
    // constructor); None and Clear draw nothing. paintMask then scales the alpha by the shown
    // fade.
    switch (m_defaultMaskType) {
    case MaskType::Black:
        return QColor::fromRgbF(0, 0, 0, 0.05f);
    case MaskType::Custom:
        return m_backgroundLayerColor;
    case MaskType::None:
    case MaskType::Clear:
        break;
    }
    return Qt::transparent;
}

RKHUDControlView* RKHUD::controlView() {
    if (!m_controlView) {
        m_controlView = new RKHUDControlView(this);
    }
    // A catcher with no parent widget keeps its geometry until updateViewHierarchy gives it a
    // host.
    if (g_extensionMode) {
        m_controlView->setGeometry(primaryScreenRect());
    } else if (QWidget* host = m_controlView->parentWidget()) {
        m_controlView->setGeometry(host->rect());
    }
    return m_controlView;
}

// The image tint is chosen in this order: the image colour, then the foreground colour, then the
// style default.
QColor RKHUD::imageTintColorForStyle() const {
    if (m_foregroundImageColor) {
        return *m_foregroundImageColor;
    }
    if (m_foregroundColor) {
        return *m_foregroundColor;
    }
    return m_defaultStyle == Style::Dark ? QColor(Qt::white) : QColor(Qt::black);
}

QWidget* RKHUD::frontWindow() const {
    if (g_extensionMode) {
        return nullptr;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Top-level widgets are scanned in reverse list order, skipping the HUD's own windows. The
    // first one that is on the primary screen, visible with nonzero opacity, within the level
    // range and active is the host.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWidget* window = *it;
        if (!window->isWindow() || window == m_offstage || window == m_panel) {
            continue;
        }
        const bool onMainScreen = window->screen() == QGuiApplication::primaryScreen();
        const bool shown = window->isVisible() && window->windowOpacity() > 0;
        const int level = windowLevel(window);
        if (onMainScreen && shown && level >= Normal && level <= m_maxSupportedWindowLevel &&
            window->isActiveWindow()) {
            return window;
        }
    }
    // Nullptr here leaves the catcher without a host in updateViewHierarchy.
    return nullptr;
}

qreal RKHUD::visibleKeyboardHeight() const {
    if (g_extensionMode) {
        return 0;
    }
    const QInputMethod* input = QGuiApplication::inputMethod();
    if (!input || !input->isVisible()) {
        return 0;
    }
    // Only the height is used, since positionHUD lifts the box out of the keyboard's way
    // vertically.
    return input->keyboardRectangle().height();
}

QWidget* RKHUD::hostWidget() const {
    return m_controlView ? m_controlView->parentWidget() : nullptr;
}

// The notification payload is a null string when there is no label or no text.
QString RKHUD::statusForNotification() const {
    if (!m_statusLabel || m_statusLabel->text().isEmpty()) {
        return QString();
    }
    return m_statusLabel->text();
}

void RKHUD::moveView(QWidget* view, QWidget* parent) {
    // Moving a view to another superview leaves it as visible as it was; Qt hides a widget
    // that changes parents.
    const bool hidden = view->isHidden();
    view->setParent(parent);
    view->setHidden(hidden);
}

void RKHUD::detach(QWidget* view) {
    if (view && view->parent()) {
        // setParent(nullptr) also hides the widget, so a detached layer is out of sight until it
        // is reattached and shown.
        view->setParent(nullptr);
    }
}

bool RKHUD::isInBox(QWidget* view) const {
    return view && m_hudView && view->parentWidget() == m_hudView;
}

// deleteLater rather than delete, because this runs inside the timer's own timeout: the grace
// timer fires fadeIn, which clears it. Nulling the reference is what makes hasGraceTimer and
// hasFadeOutTimer report false.
void RKHUD::clearTimer(QTimer*& timer) {
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
}

// ---- displays ----------------------------------------------------------------------------

double RKHUD::displayDuration(const QString& status) const {
    // Without a status the result is 0.5 s; otherwise it is 0.06 s per grapheme plus 0.5, clamped
    // to the configured bounds. For example, five graphemes give 0.06 × 5 + 0.5 = 0.8 s.
    double d = 0.5;
    if (!status.isNull()) {
        // User-perceived characters: grapheme clusters, not code units.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, status);
        int count = 0;
        while (finder.toNextBoundary() != -1) {
            ++count;
        }
        d = 0.06 * count + 0.5;
    }
    return std::min(std::max(d, m_minimumDismissTimeInterval), m_maximumDismissTimeInterval);
}

void RKHUD::show(const QString& status) {
    // A negative progress selects the spinner instead of the rings.
    showProgress(status, -1);
}

void RKHUD::showProgress(float progress) {
    showProgress(QString(), progress);
}

void RKHUD::showProgress(const QString& status, float progress) {
    // A pending fade-out means an image display is counting down, so the activity count restarts
    // from zero for this new display.
    if (m_fadeOutTimer) {
        m_activityCount = 0;
    }
    // The text first: coming on screen tells assistive technology what the status says.
    statusLabel()->setText(status);
    // The box is reattached after a dismissal detached it. Recording the text as spoken means
    // announceStatus will not repeat what appearing on screen already tells.
    if (hudView()->parent() != m_panel) {
        m_hudView->setParent(m_panel);
        m_hudView->setVisible(true);
        m_spokenStatus = statusLabel()->text();
    }
    // Hides a check mark left from an earlier image display.
    if (m_checkMark.built) {
        m_checkMark.visible = false;
        m_hudView->update();
    }
    // A new display cancels any auto-dismiss and any pending delayed fade-in.
    clearTimer(m_fadeOutTimer);
    clearTimer(m_graceTimer);
    updateViewHierarchy();
    // With the image hidden, updateHUDFrame lays the box out for the spinner.
    imageView()->setHidden(true);
    imageView()->clear();
    m_progress = progress;

    // Progress of 0 or more shows the rings and parks the spinner offstage; the two rings are
    // attached only when they are detached.
    if (progress >= 0) {
        activityIndicator()->stopAnimating();
        moveView(m_activityIndicator, m_offstage);
        if (!ringView()->parent()) {
            m_ringView->setParent(hudView());
            m_ringView->setVisible(true);
        }
        if (!backgroundRingView()->parent()) {
            m_backgroundRingView->setParent(hudView());
            m_backgroundRingView->setVisible(true);
        }
        ringView()->setStrokeEnd(progress);
        // Only a progress of exactly 0 counts as a new activity, so later updates of the same
        // progress do not add pushes that popActivity would have to undo.
        if (progress == 0) {
            ++m_activityCount;
        }
    } else {
        // Spinner mode removes both rings and moves the spinner into the box if it is elsewhere.
        cancelRingLayerAnimation();
        if (!isInBox(activityIndicator())) {
            moveView(m_activityIndicator, hudView());
        }
        ++m_activityCount;
    }
    // In the ring case the spinner is in no view and stays invisible.
    activityIndicator()->startAnimating();

    // The grace delay applies only while the HUD is hidden: a 0.5 s grace becomes a 500 ms
    // single-shot timer, and a dismissal before it fires clears it, so a short task never shows.
    // An HUD already on screen updates at once.
    if (m_graceTimeInterval > 0 && m_maskAlpha == 0) {
        m_graceTimer = new QTimer(this);
        m_graceTimer->setSingleShot(true);
        m_graceTimer->setInterval(qRound(m_graceTimeInterval * 1000));
        // No duration means no auto-dismiss: the spinner stays until dismiss or popActivity.
        connect(m_graceTimer, &QTimer::timeout, this, [this] { fadeIn(std::nullopt); });
        m_graceTimer->start();
    } else {
        fadeIn(std::nullopt);
    }
}

void RKHUD::showImage(const QImage& image, const QString& status) {
    showImage(image, status, displayDuration(status));
}

void RKHUD::showImage(const QImage& image, const QString& status, double duration) {
    // Queued like the rest of the display work; a panel destroyed meanwhile shows nothing.
    QMetaObject::invokeMethod(
        this,
        [this, image, status, duration] {
            statusLabel()->setText(status);
            if (hudView()->parent() != m_panel) {
                m_hudView->setParent(m_panel);
                m_hudView->setVisible(true);
                m_spokenStatus = statusLabel()->text();
            }
            // Every image display, info and error included, builds and animates the check mark,
            // which paintBox draws in the box.
            showCheckMark();
            clearTimer(m_fadeOutTimer);
            clearTimer(m_graceTimer);
            updateViewHierarchy();
            // -1 marks ring mode as off, so updateHUDFrame does not place the rings.
            m_progress = -1;
            cancelRingLayerAnimation();
            activityIndicator()->stopAnimating();
            moveView(m_activityIndicator, m_offstage);
            // A null image is set as it is, without tinting.
            if (m_shouldTintImages && !image.isNull()) {
                imageView()->setPixmap(QPixmap::fromImage(tinted(image, imageTintColorForStyle())));
            } else {
                imageView()->setPixmap(QPixmap::fromImage(image));
            }
            imageView()->setHidden(false);
            // The same grace rule as in showProgress, but the duration is carried through, so the
            // fade-out timer starts only once the HUD has appeared.
            if (m_graceTimeInterval > 0 && m_maskAlpha == 0) {
                m_graceTimer = new QTimer(this);
                m_graceTimer->setSingleShot(true);
                m_graceTimer->setInterval(qRound(m_graceTimeInterval * 1000));
                connect(m_graceTimer, &QTimer::timeout, this,
                        [this, duration] { fadeIn(duration); });
                m_graceTimer->start();
            } else {
                fadeIn(duration);
            }
        },
        Qt::QueuedConnection);
}

void RKHUD::showInfo(const QString& status) {
    showImage(m_infoImage, status);
}

void RKHUD::showSuccess(const QString& status) {
    showImage(m_successImage, status);
}

void RKHUD::showError(const QString& status) {
    showImage(m_errorImage, status);
}

void RKHUD::setStatus(const QString& status) {
    // Lays the box out again for the new text; when the HUD is hidden, the next fade-in announces
    // the text instead.
    statusLabel()->setText(status);
    updateHUDFrame();
    if (isVisible()) {
        announceStatus();
    }
}

void RKHUD::popActivity() {
    // The count never goes below zero, and reaching zero dismisses. For example, two show calls
    // give 2: the first pop leaves 1, the second dismisses. A pop at zero dismisses as well.
    if (m_activityCount > 0) {
        --m_activityCount;
    }
    if (m_activityCount == 0) {
        dismiss();
    }
}

void RKHUD::cancelRingLayerAnimation() {
    // Empties the progress ring before detaching both rings; calling backgroundRingView also
    // recreates the track if it is missing.
    ringView()->setStrokeEnd(0);
    detach(m_ringView);
    detach(backgroundRingView());
}

void RKHUD::showCheckMark() {
    m_checkMark.built = true;
    m_checkMark.visible = true;
    // The frame starts at the origin; updateHUDFrame recentres it on the content.
    m_checkMark.frame = QRectF(0, 0, 60, 60);
    animateCheckMark();
}

void RKHUD::animateCheckMark() {
    // The animation is built once and reused; each call restarts it from 0, so the check mark
    // redraws from its start over 300 ms and every step repaints the box.
    if (!m_checkMarkAnimation) {
        m_checkMarkAnimation = new QVariantAnimation(this);
        m_checkMarkAnimation->setStartValue(0.0);
        m_checkMarkAnimation->setEndValue(1.0);
        m_checkMarkAnimation->setDuration(300);
        m_checkMarkAnimation->setEasingCurve(Timing::easeIn());
        connect(m_checkMarkAnimation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) {
                    m_checkMark.strokeEnd = value.toReal();
                    if (m_hudView) {
                        m_hudView->update();
                    }
                });
    }
    m_checkMarkAnimation->stop();
    m_checkMark.strokeEnd = 0;
    m_checkMarkAnimation->start();
}

// ---- appearing and going -----------------------------------------------------------------

void RKHUD::updateViewHierarchy() {
    // The layers nest as host, catcher, panel, then mask and box. A catcher that already has a
    // host is just raised above its siblings.
    RKHUDControlView* catcher = controlView();
    if (catcher->parentWidget()) {
        catcher->raise();
    } else {
        // A container view takes precedence; otherwise the extension view or the front window is
        // used. The filter on the host lets eventFilter resize the catcher with it. When no host
        // is found, the catcher stays parentless.
        QWidget* host = m_containerView.data();
        if (!host) {
            host = g_extensionMode ? m_viewForExtension.data() : frontWindow();
        }
        if (host) {
            catcher->setParent(host);
            host->installEventFilter(this);
            catcher->setGeometry(host->rect());
            catcher->setVisible(true);
            catcher->raise();
            m_spokenStatus = statusLabel()->text();
        }
    }
    // The panel goes under the catcher once and stays there until dismissal detaches it.
    if (!m_panel->parent()) {
        m_panel->setParent(catcher);
        m_panel->setVisible(true);
        m_spokenStatus = statusLabel()->text();
    }
}

void RKHUD::fadeIn(std::optional<double> duration) {
    // Layout comes before positioning, because positioning moves the box by its size.
    clearTimer(m_graceTimer);
    updateHUDFrame();
    positionHUD(nullptr);

    const QString name =
        statusLabel()->text().isEmpty() ? QStringLiteral("Loading") : statusLabel()->text();
    // With a mask the catcher takes touches and focus, so input does not reach the controls behind
    // it; the earlier focus is saved for dismissalCompletion. Without a mask, touches pass through
    // and the box itself carries the accessible name.
    if (m_defaultMaskType != MaskType::None) {
        controlView()->setTakesTouches(true);
        m_panel->setAccessibleName(name);
        hudView()->setAccessibleName(QStringLiteral("HUD View"));
        // The focus to give back is the one of the window the panel covers: the application's
        // focus may still be in another window (a picker that is closing).
        if (QWidget* host = m_controlView->parentWidget()) {
            QWidget* focus = QApplication::focusWidget();
            if (!focus || focus->window() != host->window()) {
                focus = host->window()->focusWidget();
            }
            if (focus && focus != m_controlView) {
                m_focusBeforeShow = focus;
            }
            m_controlView->setFocus(Qt::OtherFocusReason);
        }
    } else {
        controlView()->setTakesTouches(false);
        hudView()->setAccessibleName(name);
    }

    // A value other than 1 means hidden or fading out, so the box restarts at scale 1.3 and
    // animates to scale 1.0 and full opacity. An HUD already on screen only announces the text
    // and, for image displays, replaces the fade-out timer.
    if (m_maskAlpha != 1) {
        emit RKHUDWillAppear(statusForNotification());
        m_boxScale = kFadeScale;
        m_shownScale = kFadeScale;
        applyPresentation();
        // This sets the visible flag at the start of the animation, so isVisible is true during
        // the fade-in.
        fadeInEffects();
        animateBox(m_fadeInAnimationDuration, true, 1.0, 1.0,
                   [this, duration] { fadeInCompletion(duration); });
        m_panel->update();
    } else {
        announceStatus();
        if (duration) {
            startFadeOutTimer(*duration);
        }
    }
}

void RKHUD::announceStatus() {
    if (!m_statusLabel || m_statusLabel->text().isEmpty()) {
        return;
    }
    // A status that came on screen, or was announced, since the panel appeared has been told
    // already: a screen reader would speak it twice (a fade-in that ends after the text has
    // changed announces the new one again).
    const QString text = m_statusLabel->text();
    // std::exchange records the new text and returns the old one; the flag tells the announcement
    // whether this text has already been told.
    const bool told = std::exchange(m_spokenStatus, text) == text;
    Accessibility::announce(m_statusLabel, told);
}

void RKHUD::fadeInCompletion(std::optional<double> duration) {
    // A dismissal that started during the fade-in has reset the flag to 0, so the layout
    // notifications are not registered for an HUD that is going.
    if (m_maskAlpha == 1) {
        registerNotifications();
    }
    emit RKHUDDidAppear(statusForNotification());
    announceStatus();
    if (duration) {
        startFadeOutTimer(*duration);
    }
}

// Any earlier timer is replaced; a negative interval rounds up to an immediate dismissal.
void RKHUD::startFadeOutTimer(double interval) {
    clearTimer(m_fadeOutTimer);
    m_fadeOutTimer = new QTimer(this);
    m_fadeOutTimer->setSingleShot(true);
    m_fadeOutTimer->setInterval(qMax(0, qRound(interval * 1000)));
    connect(m_fadeOutTimer, &QTimer::timeout, this, [this] { dismiss(); });
    m_fadeOutTimer->start();
}

void RKHUD::fadeInEffects() {
    // The light and dark styles ask for the system's blur behind the box, which the desktop
    // does not have: a translucent box alone lets a busy picture show through and swallow its
    // content (a check mark over an illustration). The box is drawn over an opaque backing in
    // the tone of that blur instead, so its content reads the same over any background.
    switch (m_defaultStyle) {
    case Style::Light:
        m_hudBacking = QColor(242, 242, 247);
        m_hudColor = QColor::fromRgbF(1, 1, 1, 0.6f);
        break;
    case Style::Dark:
        m_hudBacking = QColor(28, 28, 30);
        m_hudColor = QColor::fromRgbF(0, 0, 0, 0.6f);
        break;
    case Style::Custom:
        m_hudBacking = Qt::transparent;
        // Without any colour the box stays clear: only its contents show.
        m_hudColor =
            m_hudBackgroundColor.value_or(m_panelBackgroundColor.value_or(QColor(Qt::transparent)));
        break;
    }
    // From here on the HUD counts as visible.
    m_maskAlpha = 1;
    backgroundView()->update();
    hudView()->update();
}

void RKHUD::fadeOutEffects() {
    // The box drops its blur as it goes; the configured blur stays for the next display (the
    // box has no blur of its own to drop here, see setHudViewCustomBlurEffect).
    m_maskAlpha = 0;
}

// No skipped callback is given, so if the HUD is shown again before the fade-out ends, the
// completion does not run.
void RKHUD::dismiss(double delay, std::function<void()> completion) {
    dismissInternal(delay, std::move(completion), {});
}

void RKHUD::dismissInternal(double delay, std::function<void()> completion,
                            std::function<void()> skipped) {
    // The pending grace timer is stopped, so a display still waiting never appears; the
    // will-disappear signal fires at once, even when the fade-out is delayed.
    clearTimer(m_graceTimer);
    emit RKHUDWillDisappear(statusForNotification());
    m_activityCount = 0;
    QTimer::singleShot(
        qMax(0, qRound(delay * 1000)), this,
        [this, completion = std::move(completion), skipped = std::move(skipped)] {
            // After a fade-in the stored scale is 1.3, so the fade-out aims at 1.3 / 1.3 = 1.0 and
            // only fades; a second dismissal with no fade-in between would aim at 1.0 / 1.3 ≈
            // 0.77.
            m_boxScale = m_boxScale / kFadeScale;
            fadeOutEffects();
            animateBox(m_fadeOutAnimationDuration, false, m_boxScale, 0.0,
                       [this, completion, skipped] { dismissalCompletion(completion, skipped); });
        });
    m_panel->update();
}

void RKHUD::dismissalCompletion(const std::function<void()>& completion,
                                const std::function<void()>& skipped) {
    // The flag is checked after the animation, because a show during the fade-out sets it to 1
    // again.
    if (m_maskAlpha != 0) {
        // Shown again while fading out: this dismissal is over.
        if (skipped) {
            skipped();
        }
        return;
    }
    // Focus goes back while the catcher is still there: a focused widget that goes hands the
    // focus on to the next control in the window (one behind a card, say), and a screen reader
    // would speak that control, and the card and window again on the way back. This holds in
    // an inactive window too: it takes its focus child on activation.
    if (m_controlView && m_controlView->window()->focusWidget() == m_controlView &&
        m_focusBeforeShow) {
        m_focusBeforeShow->setFocus(Qt::OtherFocusReason);
    }
    // The saved focus is dropped whether or not it was restored, so it cannot leak into the next
    // display.
    m_focusBeforeShow.clear();
    if (m_controlView) {
        m_controlView->setTakesTouches(false);
        if (QWidget* host = m_controlView->parentWidget()) {
            host->removeEventFilter(this);
        }
        // Detaching the catcher makes the next updateViewHierarchy pick a host again; the host
        // filter is removed first, so a later host resize no longer reaches it.
        detach(m_controlView);
    }
    // Each layer is detached, not deleted; the getters and show calls reattach them.
    detach(m_backgroundView);
    detach(m_hudView);
    detach(m_panel);
    m_progress = -1;
    cancelRingLayerAnimation();
    activityIndicator()->stopAnimating();
    moveView(m_activityIndicator, m_offstage);
    unregisterNotifications();
    // Cleared so the next appearance announces its status again.
    m_spokenStatus.clear();
    emit RKHUDDidDisappear(statusForNotification());
    if (completion) {
        completion();
    }
}

void RKHUD::animateBox(double duration, bool easeIn, qreal targetScale, qreal targetFade,
                       std::function<void()> completion) {
    // Each call bumps the generation, so only the newest animation writes the shown values; older
    // ones still fire their completion when they end, which is why dismissalCompletion rechecks
    // the flag.
    const quint64 generation = ++m_animationGeneration;
    // Starting from the values on screen lets an interrupting animation continue from where the
    // last one stopped.
    const qreal startScale = m_shownScale;
    const qreal startFade = m_shownFade;
    // A zero or negative duration applies the target and runs the completion synchronously, before
    // this call returns.
    if (duration <= 0) {
        m_shownScale = targetScale;
        m_shownFade = targetFade;
        applyPresentation();
        completion();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // At least 1 ms, so the animation always runs and finishes.
    animation->setDuration(qMax(1, qRound(duration * 1000)));
    animation->setEasingCurve(easeIn ? Timing::easeIn() : Timing::easeOut());
    connect(animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
        // A newer animation of the box takes over what shows; this one still ends
        // and reports at its own time.
        if (generation != m_animationGeneration) {
            return;
        }
        const qreal t = value.toReal();
        // For example, a fade going from 1.0 to 0 reads 0.75 at t = 0.25.
        m_shownScale = startScale + (targetScale - startScale) * t;
        m_shownFade = startFade + (targetFade - startFade) * t;
        applyPresentation();
    });
    connect(animation, &QVariantAnimation::finished, this,
            [completion = std::move(completion)] { completion(); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The mask is repainted too, because paintMask scales its alpha by the shown fade.
void RKHUD::applyPresentation() {
    if (m_boxEffect) {
        m_boxEffect->setScale(m_shownScale);
        m_boxEffect->setOpacity(m_shownFade);
    }
    if (m_backgroundView) {
        m_backgroundView->update();
    }
}

// ---- layout ------------------------------------------------------------------------------

void RKHUD::updateHUDFrame() {
    QLabel* label = statusLabel();
    QLabel* image = imageView();
    // The box uses the image only when a non-empty pixmap is set and showing; a hidden image means
    // spinner or ring layout.
    const bool imageUsed =
        !image->pixmap().isNull() && !image->pixmap().size().isEmpty() && !image->isHidden();
    const bool progressUsed = image->isHidden();
    const QString text = label->text();
    const bool hasText = !text.isEmpty();

    QRectF textRect;
    qreal labelWidth = 0;
    qreal labelHeight = 0;
    if (hasText) {
        const QFontMetricsF metrics(label->font());
        // Text wraps within 200 by 300 and is rounded up to whole pixels, so the label is never
        // narrower than its text.
        textRect = metrics.boundingRect(QRectF(QPointF(0, 0), kMaxTextSize),
                                        Qt::TextWordWrap | Qt::AlignLeft, text);
        labelWidth = std::ceil(float(textRect.width()));
        labelHeight = std::ceil(float(textRect.height()));
        textRect.setSize(QSizeF(labelWidth, labelHeight));
    }

    QSizeF content(0, 0);
    if (imageUsed) {
        content = image->size();
    } else if (progressUsed) {
        content = activityIndicator()->size();
    }

    // For example, a 120 by 20 label over a 44 by 44 spinner gives 200 wide and 20 + 40 + 44 + 40
    // + 8 = 152 high, before both are raised to the minimum size.
    const qreal boxWidth = std::max(labelWidth, content.width()) + 2 * kBoxPadding;
    qreal boxHeight = labelHeight + kBoxPadding + content.height() + kBoxPadding;
    if (hasText && (imageUsed || progressUsed)) {
        boxHeight += kTextGap;
    }
    const QSizeF boxSize(std::max(boxWidth, m_minimumSize.width()),
                         std::max(boxHeight, m_minimumSize.height()));
    QWidget* box = hudView();
    const QPointF centre = m_boxCenter;
    // The box is centred on the stored centre, which positionHUD and moveToPoint maintain.
    box->setGeometry(qRound(centre.x() - boxSize.width() / 2),
                     qRound(centre.y() - boxSize.height() / 2), qCeil(boxSize.width()),
                     qCeil(boxSize.height()));

    const qreal midX = boxSize.width() / 2;
    qreal centreY = boxSize.height() / 2;
    // With text, the content centre sits at max(40, (minimum height − content − gap − label) / 2)
    // plus half the content. With no minimum, the 44-pixel spinner above gets max(40, negative) +
    // 22 = 62; without text, the content is centred vertically.
    if (hasText) {
        centreY = std::max<qreal>(
                      kBoxPadding,
                      (m_minimumSize.height() - content.height() - kTextGap - labelHeight) / 2) +
                  content.height() / 2;
    }
    const QPointF contentCentre(midX, centreY);
    PVActivityIndicator* spinner = activityIndicator();
    spinner->move(qRound(midX - spinner->width() / 2.0), qRound(centreY - spinner->height() / 2.0));
    // The rings are placed only in progress mode; otherwise they stay where they were.
    if (m_progress != -1) {
        placeRing(ringView(), contentCentre);
        placeRing(backgroundRingView(), contentCentre);
    }
    image->move(qRound(midX - image->width() / 2.0), qRound(centreY - image->height() / 2.0));
    // The 60 by 60 check-mark frame is centred on the same point as the content.
    if (m_checkMark.built) {
        m_checkMark.frame = QRectF(midX - 30, centreY - 30, 60, 60);
    }
    image->setHidden(true);

    qreal labelCentreY = boxSize.height() / 2;
    // The label sits below the image or spinner, gap included; for the spinner above, its centre
    // is 40 + 44 + 8 + 10 = 102, leaving 40 below a 152-high box.
    if (imageUsed) {
        labelCentreY = image->y() + image->height() + kTextGap + labelHeight / 2;
    } else if (progressUsed) {
        labelCentreY = spinner->y() + spinner->height() + kTextGap + labelHeight / 2;
    }
    textRect.moveCenter(QPointF(midX, labelCentreY));
    // toAlignedRect rounds outward, so the label keeps at least its measured size.
    label->setGeometry(textRect.toAlignedRect());
    box->update();
}

void RKHUD::positionHUD(const LayoutNotification* notification) {
    QRect frame;
    qreal keyboardHeight = 0;
    double animationDuration = 0;
    const qreal statusBarHeight = 0; // desktops have no status bar over the window
    if (g_extensionMode) {
        // The frame is the extension view's size or the screen in extension mode, or the host's
        // rect, falling back to the screen without a host.
        frame = m_viewForExtension ? QRect(QPoint(0, 0), m_viewForExtension->size())
                                   : primaryScreenRect();
    } else {
        QWidget* host = hostWidget();
        frame = host ? host->rect() : primaryScreenRect();
        const bool landscape = frame.width() > frame.height();
        // Called directly, the keyboard height comes from the input method; from a notification,
        // only a showing keyboard counts, measured by its width in landscape.
        if (!notification) {
            keyboardHeight = visibleKeyboardHeight();
        } else {
            using Name = LayoutNotification::Name;
            const bool showing = notification->name == Name::KeyboardWillShow ||
                                 notification->name == Name::KeyboardDidShow;
            if (showing && notification->keyboardEndFrame) {
                keyboardHeight = landscape ? notification->keyboardEndFrame->width()
                                           : notification->keyboardEndFrame->height();
            }
            animationDuration = notification->animationDuration.value_or(0);
        }
        updateMotionEffects(landscape ? TiltAxis::Vertical : TiltAxis::Horizontal,
                            landscape ? TiltAxis::Horizontal : TiltAxis::Vertical);
    }
    m_panel->setGeometry(frame);

    qreal activeHeight = m_panel->height();
    if (keyboardHeight > 0) {
        // The status-bar height is 0, so this adds nothing.
        activeHeight += 2 * statusBarHeight;
    }
    activeHeight -= keyboardHeight;
    // The box centre sits at 45% of the height left above the keyboard. For example, a 800 by 600
    // host with no keyboard gives (400, 270); a 200-high keyboard gives (400, 180).
    const QPointF target(m_panel->width() / 2.0, std::floor(activeHeight * 0.45));

    // Direct calls and notifications without a duration jump at once; otherwise the centre is
    // animated.
    if (!notification || animationDuration <= 0) {
        moveToPoint(target);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(m_boxCenter);
    QPointF end = target + m_offsetFromCenter;
    // A container's centre plus the offset takes precedence over the computed target.
    if (m_containerView) {
        end = QRectF(m_containerView->rect()).center() + m_offsetFromCenter;
    }
    animation->setEndValue(end);
    animation->setDuration(qRound(animationDuration * 1000));
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_boxCenter = value.toPointF();
        QWidget* box = hudView();
        box->move(qRound(m_boxCenter.x() - box->width() / 2.0),
                  qRound(m_boxCenter.y() - box->height() / 2.0));
    });
    // Finishing through moveToPoint leaves the box exactly where the container and offset rules
    // put it.
    connect(animation, &QVariantAnimation::finished, this, [this, target] { moveToPoint(target); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RKHUD::moveToPoint(const QPointF& point) {
    if (m_containerView) {
        m_boxCenter = QRectF(m_containerView->rect()).center() + m_offsetFromCenter;
    } else {
        m_boxCenter = point + m_offsetFromCenter;
    }
    QWidget* box = hudView();
    // Only the position changes: the box keeps the size updateHUDFrame gave it.
    box->move(qRound(m_boxCenter.x() - box->width() / 2.0),
              qRound(m_boxCenter.y() - box->height() / 2.0));
}

void RKHUD::updateMotionEffects(TiltAxis x, TiltAxis y) {
    // Desktops have no tilt sensor; the axes are kept so a device with one could use them.
    m_motionAxes = {x, y};
}

void RKHUD::registerNotifications() {
    // Clearing first keeps repeated fade-ins from stacking duplicate connections.
    unregisterNotifications();
    using Name = LayoutNotification::Name;
    if (QInputMethod* input = QGuiApplication::inputMethod()) {
        // Every keyboard visibility change moves the box with the keyboard's current rectangle.
        m_notificationConnections << connect(input, &QInputMethod::visibleChanged, this, [this] {
            const QInputMethod* im = QGuiApplication::inputMethod();
            LayoutNotification n{im->isVisible() ? Name::KeyboardWillShow : Name::KeyboardWillHide,
                                 im->keyboardRectangle(), std::nullopt};
            positionHUD(&n);
        });
    }
    m_notificationConnections << connect(
        qGuiApp, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                LayoutNotification n{Name::ApplicationDidBecomeActive, std::nullopt, std::nullopt};
                positionHUD(&n);
            }
        });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        m_notificationConnections << connect(screen, &QScreen::orientationChanged, this, [this] {
            LayoutNotification n{Name::DeviceOrientationDidChange, std::nullopt, std::nullopt};
            positionHUD(&n);
        });
    }
}

void RKHUD::unregisterNotifications() {
    for (const QMetaObject::Connection& c : std::as_const(m_notificationConnections)) {
        disconnect(c);
    }
    m_notificationConnections.clear();
}

void RKHUD::handleControlTouch(std::optional<QPointF> pos) {
    emit RKHUDDidReceiveTouchEvent(statusForNotification());
    // The position is compared with the box geometry, which is in panel coordinates; the inside
    // signal fires only while the box is attached to the panel.
    if (pos && m_hudView && m_hudView->parentWidget() == m_panel &&
        QRectF(m_hudView->geometry()).contains(*pos)) {
        emit RKHUDDidTouchDownInside(statusForNotification());
    }
}

// ---- drawing -----------------------------------------------------------------------------

bool RKHUD::eventFilter(QObject* watched, QEvent* event) {
    // The panel, box and mask are painted here, and their paint events are consumed so the
    // widgets' own painting never runs; the panel returns true even when it has no colour to draw.
    if (event->type() == QEvent::Paint) {
        if (watched == m_panel) {
            // The panel's own background colour, under the mask and the box.
            if (m_panelBackgroundColor && m_panelBackgroundColor->alpha() > 0) {
                QPainter painter(m_panel);
                painter.fillRect(m_panel->rect(), *m_panelBackgroundColor);
            }
            return true;
        }
        if (watched == m_hudView) {
            QPainter painter(m_hudView);
            paintBox(painter);
            return true;
        }
        if (watched == m_backgroundView) {
            QPainter painter(m_backgroundView);
            paintMask(painter);
            return true;
        }
    } else if (event->type() == QEvent::Resize) {
        // The mask follows the panel's size; the catcher follows its host's size through the
        // filter that updateViewHierarchy installs.
        if (watched == m_panel && m_backgroundView && m_backgroundView->parent() == m_panel) {
            m_backgroundView->setGeometry(m_panel->rect());
        } else if (m_controlView && watched == m_controlView->parentWidget()) {
            // The touch catcher follows its host's size.
            m_controlView->setGeometry(static_cast<QWidget*>(watched)->rect());
        }
    }
    return QObject::eventFilter(watched, event);
}

void RKHUD::paintMask(QPainter& painter) {
    QColor color = maskColor();
    // For example, the default 40% custom mask at half fade draws at 20%.
    color.setAlphaF(color.alphaF() * float(m_shownFade));
    if (color.alpha() > 0) {
        painter.fillRect(m_backgroundView->rect(), color);
    }
}

void RKHUD::paintBox(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the border width keeps the stroke inside the widget.
    const qreal inset = m_borderWidth / 2;
    const QRectF bounds = QRectF(m_hudView->rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    // The layers are drawn in order: the opaque backing, the style colour over it, then the
    // border.
    if (m_hudBacking.alpha() > 0) {
        painter.fillPath(shape, m_hudBacking);
    }
    if (m_hudColor.alpha() > 0) {
        painter.fillPath(shape, m_hudColor);
    }
    if (m_borderWidth > 0 && m_borderColor.isValid()) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.drawPath(shape);
    }
    // The check mark is clipped to the rounded box and drawn only up to its animated stroke end.
    if (m_checkMark.built && m_checkMark.visible) {
        painter.save();
        painter.setClipPath(shape);
        painter.translate(m_checkMark.frame.topLeft());
        QPen pen(Palette::accentTintColor().current(), m_lineWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(strokePrefix(checkMarkPath(), m_checkMark.strokeEnd));
        painter.restore();
    }
}
