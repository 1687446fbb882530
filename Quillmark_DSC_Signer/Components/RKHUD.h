#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

class PVActivityIndicator;
class ProgressAnimatedView;
class QLabel;
class QTimer;
class QVariantAnimation;
class RKHUDControlView;
class TransformEffect;

// The application's own status panel: a rounded box that floats over a window with a
// spinner or a progress ring, a drawn check mark and a short status text, optionally over a
// mask that swallows input. One shared instance serves the application; other instances can
// be made for panels of their own. Everything runs on the GUI thread.
//
// The panel is a widget that this object owns and places (panelView()); keeping the object
// apart from the widget keeps its operations (show, font, isVisible, ...) from hiding
// QWidget's own.
//
// Its notifications are the signals named after them; each carries the status text, or a
// null string when the panel shows no text.
class RKHUD : public QObject {
    Q_OBJECT
public:
    enum class Style { Light = 0, Dark = 1, Custom = 2 };
    enum class MaskType { None = 1, Clear = 2, Black = 3, Custom = 4 };
    // Window levels: a window whose level is above maxSupportedWindowLevel never hosts the
    // panel. Windows that stay on top count as status-bar level, pop-ups as alert level.
    enum WindowLevel { Normal = 0, StatusBar = 1000, Alert = 2000 };
    enum class TiltAxis { Horizontal, Vertical };

    // What moved: the events after which the panel places its box again.
    struct LayoutNotification {
        enum class Name {
            DeviceOrientationDidChange,
            KeyboardWillHide,
            KeyboardDidHide,
            KeyboardWillShow,
            KeyboardDidShow,
            ApplicationDidBecomeActive
        };
        Name name;
        std::optional<QRectF> keyboardEndFrame;
        std::optional<double> animationDuration;
    };

    static constexpr const char* kStatusUserInfoKey = "RKHUDStatusUserInfoKey";

    explicit RKHUD(const QRect& frame = QRect(), QObject* parent = nullptr);
    ~RKHUD() override;

    // The application's panel, created on first use over the active window's bounds (or a
    // zero frame when no window is active).
    static RKHUD* shared();

    // Extension mode, for good: the panel is hosted by viewForExtension and never looks for
    // windows.
    static bool isExtensionMode();

    // Settings; each takes effect at the next display or layout unless said otherwise.
    Style defaultStyle() const { return m_defaultStyle; }
    void setDefaultStyle(Style style) { m_defaultStyle = style; }
    MaskType defaultMaskType() const { return m_defaultMaskType; }
    void setDefaultMaskType(MaskType type) { m_defaultMaskType = type; }
    QWidget* containerView() const { return m_containerView; }
    void setContainerView(QWidget* view) { m_containerView = view; }
    QSizeF minimumSize() const { return m_minimumSize; }
    void setMinimumSize(const QSizeF& size) { m_minimumSize = size; }
    qreal ringThickness() const { return m_ringThickness; }
    void setRingThickness(qreal t) { m_ringThickness = t; }
    qreal ringRadius() const { return m_ringRadius; }
    void setRingRadius(qreal r) { m_ringRadius = r; }
    qreal ringNoTextRadius() const { return m_ringNoTextRadius; }
    void setRingNoTextRadius(qreal r) { m_ringNoTextRadius = r; }
    qreal cornerRadius() const { return m_cornerRadius; }
    // Also rounds the box at once.
    void setCornerRadius(qreal radius);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);
    QFont font() const { return m_font; }
    void setFont(const QFont& font) { m_font = font; }
    std::optional<QColor> foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& color) { m_foregroundColor = color; }
    std::optional<QColor> foregroundImageColor() const { return m_foregroundImageColor; }
    void setForegroundImageColor(const QColor& color) { m_foregroundImageColor = color; }
    // The panel's own background colour; switches the style to custom.
    std::optional<QColor> panelBackgroundColor() const { return m_panelBackgroundColor; }
    void setBackgroundColor(const QColor& color);
    std::optional<QColor> hudBackgroundColor() const { return m_hudBackgroundColor; }
    // Switches the style to custom.
    void setHudBackgroundColor(const QColor& color);
    // A blur has no desktop counterpart; the radius is kept and switches the style to custom.
    std::optional<qreal> hudViewCustomBlurEffect() const { return m_hudViewCustomBlurEffect; }
    void setHudViewCustomBlurEffect(qreal radius);
    QColor backgroundLayerColor() const { return m_backgroundLayerColor; }
    void setBackgroundLayerColor(const QColor& color) { m_backgroundLayerColor = color; }
    QSizeF imageViewSize() const { return m_imageViewSize; }
    void setImageViewSize(const QSizeF& size);
    bool shouldTintImages() const { return m_shouldTintImages; }
    void setShouldTintImages(bool tint) { m_shouldTintImages = tint; }
    QImage infoImage() const { return m_infoImage; }
    void setInfoImage(const QImage& image) { m_infoImage = image; }
    QImage successImage() const { return m_successImage; }
    void setSuccessImage(const QImage& image) { m_successImage = image; }
    QImage errorImage() const { return m_errorImage; }
    void setErrorImage(const QImage& image) { m_errorImage = image; }
    QWidget* viewForExtension() const { return m_viewForExtension; }
    void setViewForExtension(QWidget* view);
    double graceTimeInterval() const { return m_graceTimeInterval; }
    void setGraceTimeInterval(double s) { m_graceTimeInterval = s; }
    double minimumDismissTimeInterval() const { return m_minimumDismissTimeInterval; }
    void setMinimumDismissTimeInterval(double s) { m_minimumDismissTimeInterval = s; }
    double maximumDismissTimeInterval() const { return m_maximumDismissTimeInterval; }
    void setMaximumDismissTimeInterval(double s) { m_maximumDismissTimeInterval = s; }
    QPointF offsetFromCenter() const { return m_offsetFromCenter; }
    void setOffsetFromCenter(const QPointF& offset) { m_offsetFromCenter = offset; }
    void resetOffsetFromCenter() { m_offsetFromCenter = QPointF(); }
    double fadeInAnimationDuration() const { return m_fadeInAnimationDuration; }
    void setFadeInAnimationDuration(double s) { m_fadeInAnimationDuration = s; }
    double fadeOutAnimationDuration() const { return m_fadeOutAnimationDuration; }
    void setFadeOutAnimationDuration(double s) { m_fadeOutAnimationDuration = s; }
    int maxSupportedWindowLevel() const { return m_maxSupportedWindowLevel; }
    void setMaxSupportedWindowLevel(int level) { m_maxSupportedWindowLevel = level; }
    // Kept for callers; the desktop has no haptic feedback to play.
    bool hapticsEnabled() const { return m_hapticsEnabled; }
    void setHapticsEnabled(bool enabled) { m_hapticsEnabled = enabled; }
    qreal checkMarkLineWidth() const { return m_lineWidth; }

    // The panel widget: it covers its host inside the touch catcher and holds mask and box.
    QWidget* panelView() const { return m_panel; }

    // State.
    float progress() const { return m_progress; }
    int activityCount() const { return m_activityCount; }
    // True while the mask is not fully transparent.
    bool isVisible() const;
    bool hasGraceTimer() const;
    bool hasFadeOutTimer() const;
    double fadeOutTimerInterval() const;

    // Displays. A null status shows no text.
    void show(const QString& status = QString());
    void showProgress(float progress);
    // A negative progress (or not a number) shows the spinner instead of the ring.
    void showProgress(const QString& status, float progress);
    void showImage(const QImage& image, const QString& status);
    void showImage(const QImage& image, const QString& status, double duration);
    void showInfo(const QString& status);
    void showSuccess(const QString& status);
    void showError(const QString& status);
    void setStatus(const QString& status);
    // One activity display fewer; the panel goes when none is left.
    void popActivity();
    void dismiss(double delay = 0, std::function<void()> completion = {});
    // How long a timed display with this status stays up.
    double displayDuration(const QString& status) const;

    // The views, each built on first use (reading the label, rings or mask also re-applies
    // their colours and sizes, as before a display).
    QWidget* hudView();
    QLabel* statusLabel();
    QLabel* imageView();
    PVActivityIndicator* activityIndicator();
    ProgressAnimatedView* ringView();
    ProgressAnimatedView* backgroundRingView();
    QWidget* backgroundView();
    RKHUDControlView* controlView();
    // The box's colour as a display applies it; the mask's colour for the mask type.
    QColor hudColor() const { return m_hudColor; }
    QColor maskColor() const;
    qreal maskAlpha() const { return m_maskAlpha; }
    // The box's scale (1 at rest) as the running animation will leave it.
    qreal boxScale() const { return m_boxScale; }
    // The drawn check mark, when one was built; its frame is in box coordinates.
    bool hasCheckMark() const { return m_checkMark.built; }
    bool checkMarkVisible() const { return m_checkMark.built && m_checkMark.visible; }
    QRectF checkMarkFrame() const { return m_checkMark.frame; }
    QColor imageTintColorForStyle() const;
    QColor statusTextColor() const;
    QPair<TiltAxis, TiltAxis> motionEffectAxes() const { return m_motionAxes; }

    // The window the panel would show in: the active, visible, opaque window on the primary
    // screen whose level is within maxSupportedWindowLevel.
    QWidget* frontWindow() const;
    // The height of an on-screen keyboard, 0 when none shows (as on most desktops).
    qreal visibleKeyboardHeight() const;

    // Layout and placement; fadeIn runs them before every appearance.
    void updateHUDFrame();
    void positionHUD(const LayoutNotification* notification = nullptr);

    // Reports a press on the mask at pos (panel coordinates), or without position.
    void handleControlTouch(std::optional<QPointF> pos);

signals:
    void RKHUDDidReceiveTouchEvent(const QString& status);
    void RKHUDDidTouchDownInside(const QString& status);
    void RKHUDWillAppear(const QString& status);
    void RKHUDDidAppear(const QString& status);
    void RKHUDWillDisappear(const QString& status);
    void RKHUDDidDisappear(const QString& status);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ProgressOverlay;

    struct CheckMark {
        bool built = false;
        bool visible = false;
        QRectF frame;
        qreal strokeEnd = 1; // presented fraction of the stroke
    };

    void dismissInternal(double delay, std::function<void()> completion,
                         std::function<void()> skipped);
    void fadeIn(std::optional<double> duration);
    void fadeInCompletion(std::optional<double> duration);
    // Has assistive technology speak the status text, when there is one.
    void announceStatus();
    void fadeInEffects();
    void fadeOutEffects();
    void dismissalCompletion(const std::function<void()>& completion,
                             const std::function<void()>& skipped);
    void startFadeOutTimer(double interval);
    void updateViewHierarchy();
    void cancelRingLayerAnimation();
    void showCheckMark();
    void animateCheckMark();
    void registerNotifications();
    void unregisterNotifications();
    void updateMotionEffects(TiltAxis x, TiltAxis y);
    void moveToPoint(const QPointF& point);
    void animateBox(double duration, bool easeIn, qreal targetScale, qreal targetFade,
                    std::function<void()> completion);
    void applyPresentation();
    void paintBox(QPainter& painter);
    void paintMask(QPainter& painter);
    void placeRing(ProgressAnimatedView* ring, const QPointF& centre);
    void detach(QWidget* view);
    void moveView(QWidget* view, QWidget* parent);
    bool isInBox(QWidget* view) const;
    QWidget* hostWidget() const;
    QString statusForNotification() const;
    void clearTimer(QTimer*& timer);
    static QRect initialFrame();

    Style m_defaultStyle = Style::Dark;
    MaskType m_defaultMaskType = MaskType::None;
    QPointer<QWidget> m_containerView;
    QSizeF m_minimumSize{50, 50};
    qreal m_ringThickness = 2.5;
    qreal m_ringRadius = 18;
    qreal m_ringNoTextRadius = 24;
    qreal m_cornerRadius = 14;
    QColor m_borderColor;
    qreal m_borderWidth = 0;
    QFont m_font;
    std::optional<QColor> m_foregroundColor;
    std::optional<QColor> m_foregroundImageColor;
    std::optional<QColor> m_panelBackgroundColor;
    QColor m_backgroundLayerColor;
    QSizeF m_imageViewSize{35, 35};
    bool m_shouldTintImages = true;
    QImage m_infoImage;
    QImage m_successImage;
    QImage m_errorImage;
    QPointer<QWidget> m_viewForExtension;
    double m_graceTimeInterval = 0;
    double m_minimumDismissTimeInterval = 5;
    double m_maximumDismissTimeInterval = std::numeric_limits<double>::infinity();
    QPointF m_offsetFromCenter;
    double m_fadeInAnimationDuration = 0.15;
    double m_fadeOutAnimationDuration = 0.15;
    int m_maxSupportedWindowLevel = Normal;
    bool m_hapticsEnabled = false;
    QTimer* m_graceTimer = nullptr;
    QTimer* m_fadeOutTimer = nullptr;
    QPointer<RKHUDControlView> m_controlView;
    QWidget* m_panel = nullptr;
    QWidget* m_offstage = nullptr; // parent of views that are in no view, never shown
    QPointF m_boxCenter;
    QWidget* m_backgroundView = nullptr;
    std::optional<qreal> m_hudViewCustomBlurEffect;
    QLabel* m_statusLabel = nullptr;
    ProgressAnimatedView* m_ringView = nullptr;
    ProgressAnimatedView* m_backgroundRingView = nullptr;
    float m_progress = 0;
    int m_activityCount = 0;
    std::optional<QColor> m_hudBackgroundColor;
    PVActivityIndicator* m_activityIndicator = nullptr;
    QWidget* m_hudView = nullptr;
    QLabel* m_imageView = nullptr;
    CheckMark m_checkMark;
    qreal m_lineWidth = 4;

    // Model values (what an animation leaves) and what is on screen now.
    qreal m_maskAlpha = 0;
    qreal m_boxScale = 1;
    QColor m_hudColor = Qt::transparent;
    // Painted under m_hudColor where the style stands for a blurred backdrop.
    QColor m_hudBacking = Qt::transparent;
    qreal m_shownScale = 1;
    qreal m_shownFade = 0;
    quint64 m_animationGeneration = 0;
    TransformEffect* m_boxEffect = nullptr;
    QVariantAnimation* m_checkMarkAnimation = nullptr;
    QPair<TiltAxis, TiltAxis> m_motionAxes{TiltAxis::Horizontal, TiltAxis::Vertical};
    QList<QMetaObject::Connection> m_notificationConnections;
    QPointer<QWidget> m_focusBeforeShow;
    // What assistive technology was last told of the status while the panel is up (coming on
    // screen tells it too); cleared when the panel goes.
    QString m_spokenStatus;
};
