/*
 * Tests a status overlay: a panel view laid over a window or container, holding a box with a
 * spinner, progress rings, an image or check mark, and a status label. The tests drive it through
 * `show`, `showProgress`, `showImage`, `popActivity` and `dismiss`. They check activity counting,
 * fade, grace and auto-dismiss timing, the appear and disappear signals, box geometry, mask
 * hit-testing, front-window choice and focus return. `PanelFixture` gives each test its own
 * 600x640 window and an overlay with short fades, so the timed steps finish quickly. Durations
 * passed to the overlay are in seconds, while `qWait` takes milliseconds.
 */
#include "PVActivityIndicator.h"
#include "Palette.h"
#include "ProgressAnimatedView.h"
#include "QMFont.h"
#include "RKHUD.h"
#include "RKHUDControlView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A window the size of the application's and a panel of its own with short fades.
struct PanelFixture {
    QWidget window;
    // Each fixture makes its own overlay rather than using `shared()`, so tests do not share
    // state.
    std::unique_ptr<RKHUD> hud = std::make_unique<RKHUD>();

    // Fades default to 0.02 seconds. Passing 0 makes appearing and vanishing happen inside the
    // calls themselves.
    explicit PanelFixture(double fade = 0.02) {
        window.resize(600, 640);
        hud->setFadeInAnimationDuration(fade);
        hud->setFadeOutAnimationDuration(fade);
    }
    // Releases the overlay explicitly in the destructor.
    ~PanelFixture() { hud.reset(); }
    // Only tests that need an active window call this. It reports whether the window became
    // active.
    bool activate() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    // The panel counts as gone once it has been detached from its parent. The wait polls for up to
    // 3000 ms.
    bool waitGone() {
        return QTest::qWaitFor([this] { return !hud->panelView()->parent(); }, 3000);
    }
};

// Measures the status text wrapped in 200x300 bounds with the label's font, rounding up after a
// float cast. The layout tests compare the box against this width.
int textWidth(RKHUD* hud, const QString& text) {
    const QRectF r = QFontMetricsF(hud->statusLabel()->font())
                         .boundingRect(QRectF(0, 0, 200, 300), Qt::TextWordWrap, text);
    return int(std::ceil(float(r.width())));
}

int textHeight(RKHUD* hud, const QString& text) {
    const QRectF r = QFontMetricsF(hud->statusLabel()->font())
                         .boundingRect(QRectF(0, 0, 200, 300), Qt::TextWordWrap, text);
    return int(std::ceil(float(r.height())));
}

} // namespace

class TestRKHUD : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void colourSettersSwitchToCustom();
    void panelBackgroundColourIsPainted();
    void customBlurOutlivesDismissal();
    void displayDuration_data();
    void displayDuration();
    void activityCounting();
    void ringDisplayCounting();
    void delayedDismiss();
    void dismissalOvertakenByNewDisplay();
    void zeroFadesAppearAndGoAtOnce();
    void maskNoneLetsClicksThrough();
    void maskColours_data();
    void maskColours();
    void imageWithoutStatusDropsOldText();
    void graceTimeDelaysImageDisplay();
    void imageDisplayGoesByItself();
    void spinnerBoxWithoutText();
    void spinnerBoxWithText();
    void imageBoxWithText();
    void emptyBoxAndMinimumSize();
    void ringsFollowText();
    void placement();
    void keyboardLiftsBox();
    void containerViewPlacement();
    void landscapeSwapsTilt();
    void frontWindowRules();
    void statusLabelReappears();
    void notificationsCarryStatus();
    void focusGoesStraightBackAsThePanelGoes();
    void sharedPanel();
    void boxReadsTheSameOverAnyBackground_data();
    void boxReadsTheSameOverAnyBackground();
};

void TestRKHUD::defaults() {
    RKHUD hud;
    QCOMPARE(hud.defaultStyle(), RKHUD::Style::Dark);
    QCOMPARE(hud.defaultMaskType(), RKHUD::MaskType::None);
    QCOMPARE(hud.minimumSize(), QSizeF(50, 50));
    QCOMPARE(hud.cornerRadius(), 14.0);
    QCOMPARE(hud.ringThickness(), 2.5);
    QCOMPARE(hud.ringRadius(), 18.0);
    QCOMPARE(hud.ringNoTextRadius(), 24.0);
    QCOMPARE(hud.fadeInAnimationDuration(), 0.15);
    QCOMPARE(hud.fadeOutAnimationDuration(), 0.15);
    QCOMPARE(hud.graceTimeInterval(), 0.0);
    QCOMPARE(hud.minimumDismissTimeInterval(), 5.0);
    // With no maximum the display time is capped only by the minimum and the text length.
    QVERIFY(std::isinf(hud.maximumDismissTimeInterval()));
    QVERIFY(!hud.hapticsEnabled());
    QCOMPARE(hud.imageViewSize(), QSizeF(35, 35));
    QVERIFY(hud.shouldTintImages());
    QVERIFY(!hud.infoImage().isNull());
    QVERIFY(!hud.successImage().isNull());
    QCOMPARE(hud.font().pixelSize(),
             QMFont::preferredFont(QMFont::TextStyle::Subheadline).pixelSize());
    QCOMPARE(hud.backgroundLayerColor(), QColor::fromRgbF(0, 0, 0, 0.4f));
    QCOMPARE(hud.maxSupportedWindowLevel(), int(RKHUD::Normal));
    QVERIFY(!hud.isVisible());
    QCOMPARE(hud.activityCount(), 0);
    QCOMPARE(hud.checkMarkLineWidth(), 4.0);
    QCOMPARE(hud.activityIndicator()->size(), QSize(44, 44));
    QCOMPARE(hud.activityIndicator()->color(), QColor(52, 199, 89));
}

// Any of the three colour or blur setters switches the style to Custom. A later explicit style
// replaces it.
void TestRKHUD::colourSettersSwitchToCustom() {
    RKHUD a;
    a.setHudBackgroundColor(Qt::red);
    QCOMPARE(a.defaultStyle(), RKHUD::Style::Custom);
    a.setDefaultStyle(RKHUD::Style::Light);
    QCOMPARE(a.defaultStyle(), RKHUD::Style::Light);
    RKHUD b;
    b.setHudViewCustomBlurEffect(10);
    QCOMPARE(b.defaultStyle(), RKHUD::Style::Custom);
    RKHUD c;
    c.setBackgroundColor(Qt::blue);
    QCOMPARE(c.defaultStyle(), RKHUD::Style::Custom);
}

void TestRKHUD::panelBackgroundColourIsPainted() {
    // Zero fades make the panel fully opaque as soon as it shows, so the grabbed pixels are final
    // colours.
    PanelFixture f(0);
    f.window.setAutoFillBackground(true);
    QPalette white = f.window.palette();
    white.setColor(QPalette::Window, Qt::white);
    f.window.setPalette(white);
    QVERIFY(f.activate());
    f.hud->setBackgroundColor(QColor(200, 30, 40));
    f.hud->show("Status");
    QTRY_VERIFY(f.hud->isVisible());
    // Well away from the box: only the panel's own colour is there.
    QCOMPARE(f.window.grab().toImage().pixelColor(20, 20), QColor(200, 30, 40));

    // Set while shown, it changes what is on screen at once.
    f.hud->setBackgroundColor(QColor(10, 120, 30));
    QCOMPARE(f.window.grab().toImage().pixelColor(20, 20), QColor(10, 120, 30));
}

// The custom blur, and with it the Custom style, survives a dismissal.
void TestRKHUD::customBlurOutlivesDismissal() {
    PanelFixture f;
    f.hud->setHudViewCustomBlurEffect(10);
    f.hud->show("Status");
    QTRY_VERIFY(f.hud->isVisible());
    f.hud->dismiss();
    QVERIFY(f.waitGone());
    QCOMPARE(f.hud->hudViewCustomBlurEffect(), std::optional<qreal>(10));
    QCOMPARE(f.hud->defaultStyle(), RKHUD::Style::Custom);
}

// The expected time is 0.06 s per visible character plus 0.5, clamped between minimum and maximum.
// For 100 characters: 6.5. For 75: 5.0. For none: 0.5, raised to 5 by the minimum. Capped at 3,
// the 6.5 becomes 3.
void TestRKHUD::displayDuration_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("seconds");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("no status") << QString() << 5.0 << inf << 5.0;
    QTest::newRow("short") << QString("Done") << 5.0 << inf << 5.0;
    QTest::newRow("75 characters") << QString(75, 'x') << 5.0 << inf << 5.0;
    QTest::newRow("100 characters") << QString(100, 'x') << 5.0 << inf << 6.5;
    QTest::newRow("no minimum") << QString() << 0.0 << inf << 0.5;
    QTest::newRow("capped") << QString(100, 'x') << 5.0 << 3.0 << 3.0;
    // A letter with a combining accent is one character to the reader.
    QTest::newRow("graphemes") << QString(50, 'x') + QString("e\u0301").repeated(50) << 0.0 << inf
                               << 0.06 * 100 + 0.5;
}

void TestRKHUD::displayDuration() {
    QFETCH(QString, status);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, seconds);
    RKHUD hud;
    hud.setMinimumDismissTimeInterval(minimum);
    hud.setMaximumDismissTimeInterval(maximum);
    QCOMPARE(hud.displayDuration(status), seconds);
}

// Each plain `show` adds one activity, and `popActivity` removes one. `RKHUDWillDisappear` comes
// only when the count reaches 0. A pop at 0 dismisses again, emitting the signal a second time.
void TestRKHUD::activityCounting() {
    PanelFixture f;
    QSignalSpy willGo(f.hud.get(), &RKHUD::RKHUDWillDisappear);
    f.hud->show();
    f.hud->show();
    QCOMPARE(f.hud->activityCount(), 2);
    f.hud->popActivity();
    QCOMPARE(f.hud->activityCount(), 1);
    QCOMPARE(willGo.size(), 0);
    QVERIFY(f.hud->isVisible());
    f.hud->popActivity();
    QCOMPARE(willGo.size(), 1);
    QVERIFY(f.waitGone());
    QVERIFY(!f.hud->isVisible());
    f.hud->popActivity(); // at 0: dismisses at once
    QCOMPARE(willGo.size(), 2);
}

// A progress above 0 shows the rings without counting an activity. Progress 0 counts as one, and a
// later `show` brings back the spinner and detaches the rings.
void TestRKHUD::ringDisplayCounting() {
    PanelFixture f;
    f.hud->showProgress(0.5f);
    QCOMPARE(f.hud->activityCount(), 0);
    QVERIFY(f.hud->ringView()->parent());
    QVERIFY(f.hud->activityIndicator()->parentWidget() != f.hud->hudView());
    QCOMPARE(f.hud->ringView()->strokeEnd(), std::optional<qreal>(0.5));
    f.hud->showProgress(0.0f);
    QCOMPARE(f.hud->activityCount(), 1);
    f.hud->show("Again");
    QCOMPARE(f.hud->activityCount(), 2);
    QVERIFY(!f.hud->ringView()->parent()); // the rings go for the spinner
    QCOMPARE(f.hud->activityIndicator()->parentWidget(), f.hud->hudView());
    QVERIFY(f.hud->activityIndicator()->isVisibleTo(f.hud->hudView()));
}

// A delayed dismissal resets the count and emits `RKHUDWillDisappear` immediately. The fade only
// starts after the 0.6 s delay, and the completion runs with `RKHUDDidDisappear`, which carries
// the last status.
void TestRKHUD::delayedDismiss() {
    PanelFixture f;
    QSignalSpy willGo(f.hud.get(), &RKHUD::RKHUDWillDisappear);
    QSignalSpy gone(f.hud.get(), &RKHUD::RKHUDDidDisappear);
    f.hud->show("Working");
    QTRY_VERIFY(f.hud->isVisible());
    bool completed = false;
    f.hud->dismiss(0.6, [&completed] { completed = true; });
    QCOMPARE(willGo.size(), 1); // at once
    QCOMPARE(f.hud->activityCount(), 0);
    QTest::qWait(100);
    QVERIFY(f.hud->isVisible()); // the fade-out has not begun
    QVERIFY(gone.wait(2000));
    QVERIFY(completed);
    QVERIFY(!f.hud->isVisible());
    QCOMPARE(gone.first().first().toString(), QString("Working"));
}

// With 0.6 s fades, a new `show` during the fade-out cancels the dismissal. Its completion never
// runs, no `RKHUDDidDisappear` is sent, and the panel stays attached. The 900 ms wait outlasts the
// fade.
void TestRKHUD::dismissalOvertakenByNewDisplay() {
    PanelFixture f(0.6);
    QSignalSpy gone(f.hud.get(), &RKHUD::RKHUDDidDisappear);
    f.hud->show("First");
    QTRY_VERIFY(f.hud->isVisible());
    bool completed = false;
    f.hud->dismiss(0, [&completed] { completed = true; });
    QTest::qWait(50); // fading out
    QVERIFY(!f.hud->isVisible());
    f.hud->show("Second");
    QTest::qWait(900);
    QVERIFY(!completed);
    QCOMPARE(gone.size(), 0);
    QVERIFY(f.hud->isVisible());
    QVERIFY(f.hud->panelView()->parent());
}

// With zero fades both appear signals fire, in order, inside `show`.
void TestRKHUD::zeroFadesAppearAndGoAtOnce() {
    PanelFixture f(0);
    QStringList order;
    connect(f.hud.get(), &RKHUD::RKHUDWillAppear, this, [&] { order << "will"; });
    connect(f.hud.get(), &RKHUD::RKHUDDidAppear, this, [&] { order << "did"; });
    f.hud->show("Now");
    QCOMPARE(order, (QStringList{"will", "did"}));
    QSignalSpy gone(f.hud.get(), &RKHUD::RKHUDDidDisappear);
    f.hud->dismiss();
    QCOMPARE(gone.size(), 0); // the delay of 0 still waits one turn
    QCoreApplication::processEvents();
    QCOMPARE(gone.size(), 1);
}

// With mask None the panel lets clicks through. `childAt` finds the widget below both away from
// the box and at the box centre, and no touch signal fires.
void TestRKHUD::maskNoneLetsClicksThrough() {
    PanelFixture f;
    auto* below = new QWidget(&f.window);
    below->setGeometry(f.window.rect());
    QVERIFY(f.activate());
    QSignalSpy touches(f.hud.get(), &RKHUD::RKHUDDidReceiveTouchEvent);
    f.hud->show("Status");
    QTRY_VERIFY(f.hud->isVisible());
    QVERIFY(f.window.isAncestorOf(f.hud->panelView()));
    QCOMPARE(f.window.childAt(20, 20), below);
    QCOMPARE(f.window.childAt(f.hud->hudView()->geometry().center()), below);
    QVERIFY(!f.hud->controlView()->takesTouches());
    QCOMPARE(touches.size(), 0);

    // A Black mask makes the control view take touches, so it becomes the hit widget.
    f.hud->setDefaultMaskType(RKHUD::MaskType::Black);
    f.hud->show("Status");
    QVERIFY(f.hud->controlView()->takesTouches());
    QCOMPARE(f.window.childAt(20, 20), f.hud->controlView());
}

void TestRKHUD::maskColours_data() {
    QTest::addColumn<RKHUD::MaskType>("type");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("none") << RKHUD::MaskType::None << QColor(Qt::transparent);
    QTest::newRow("clear") << RKHUD::MaskType::Clear << QColor(Qt::transparent);
    QTest::newRow("black") << RKHUD::MaskType::Black << QColor::fromRgbF(0, 0, 0, 0.05f);
    // The Custom mask uses the background layer colour, which defaults to black at 0.4 alpha.
    QTest::newRow("custom") << RKHUD::MaskType::Custom << QColor::fromRgbF(0, 0, 0, 0.4f);
}

void TestRKHUD::maskColours() {
    QFETCH(RKHUD::MaskType, type);
    QFETCH(QColor, colour);
    RKHUD hud;
    hud.setDefaultMaskType(type);
    QCOMPARE(hud.maskColor(), colour);
}

void TestRKHUD::imageWithoutStatusDropsOldText() {
    PanelFixture f;
    f.hud->show("Old text");
    // An image with an empty status clears the old text and the progress (-1), and takes the
    // spinner out of the box.
    f.hud->showImage(f.hud->successImage(), QString());
    QTRY_VERIFY(f.hud->checkMarkVisible());
    QVERIFY(f.hud->statusLabel()->text().isEmpty());
    QCOMPARE(f.hud->progress(), -1.0f);
    QVERIFY(f.hud->activityIndicator()->parentWidget() != f.hud->hudView());
}

void TestRKHUD::graceTimeDelaysImageDisplay() {
    PanelFixture f;
    f.hud->setGraceTimeInterval(0.6);
    f.hud->setMinimumDismissTimeInterval(0.3);
    QSignalSpy appear(f.hud.get(), &RKHUD::RKHUDWillAppear);
    f.hud->showImage(f.hud->infoImage(), "Hi");
    QTRY_VERIFY(f.hud->hasGraceTimer());
    QTest::qWait(100);
    QCOMPARE(appear.size(), 0);
    QVERIFY(!f.hud->isVisible());
    QTRY_COMPARE(appear.size(), 1);
    QTRY_VERIFY(f.hud->hasFadeOutTimer());
    QCOMPARE(f.hud->fadeOutTimerInterval(), f.hud->displayDuration("Hi"));
}

// `showSuccess` dismisses itself after `displayDuration("OK")`, 0.62 s.
void TestRKHUD::imageDisplayGoesByItself() {
    PanelFixture f;
    f.hud->setMinimumDismissTimeInterval(0.1);
    QSignalSpy gone(f.hud.get(), &RKHUD::RKHUDDidDisappear);
    f.hud->showSuccess("OK");
    QTRY_VERIFY(f.hud->isVisible());
    QVERIFY(gone.wait(3000));
    // A new display on the visible panel replaces the timer without appearing again.
    QSignalSpy appear(f.hud.get(), &RKHUD::RKHUDWillAppear);
    f.hud->setMinimumDismissTimeInterval(5);
    f.hud->show("Stay");
    // The panel is already visible, so `showError` only replaces the timer. With the minimum at 5,
    // "Failed" gets 5.0 instead of 0.06 * 6 + 0.5 = 0.86.
    f.hud->showError("Failed");
    QTRY_VERIFY(f.hud->hasFadeOutTimer());
    QCOMPARE(appear.size(), 1);
    QCOMPARE(f.hud->fadeOutTimerInterval(), 5.0);
}

void TestRKHUD::spinnerBoxWithoutText() {
    PanelFixture f;
    f.hud->show();
    // The 44-pixel spinner plus a 40 margin on each side gives 124.
    QCOMPARE(f.hud->hudView()->size(), QSize(124, 124));
    QVERIFY(f.hud->activityIndicator()->isVisibleTo(f.hud->hudView()));
    QVERIFY(f.hud->activityIndicator()->animating());
    QCOMPARE(f.hud->activityIndicator()->geometry(), QRect(40, 40, 44, 44));
}

void TestRKHUD::spinnerBoxWithText() {
    PanelFixture f;
    const QString text = "Loading";
    f.hud->show(text);
    const int w = textWidth(f.hud.get(), text);
    const int h = textHeight(f.hud.get(), text);
    // Width is the larger of text and spinner plus 80 of margins. Height stacks text, spinner,
    // margins and an 8-pixel gap.
    QCOMPARE(f.hud->hudView()->size(), QSize(qMax(w, 44) + 80, h + 44 + 80 + 8));
    const QRect spinner = f.hud->activityIndicator()->geometry();
    QCOMPARE(spinner.y() + spinner.height() / 2, 62);
    const QRect label = f.hud->statusLabel()->geometry();
    // The spinner centre is 40 + 22 = 62, so the label centre is 62 + 22 + 8 + h / 2.
    QVERIFY(qAbs(label.y() + label.height() / 2.0 - (62 + 22 + 8 + h / 2.0)) <= 0.5);
    QCOMPARE(label.size(), QSize(w, h));
}

void TestRKHUD::imageBoxWithText() {
    PanelFixture f;
    const QString text = "Signed";
    f.hud->showImage(f.hud->successImage(), text, 5);
    QTRY_VERIFY(f.hud->isVisible());
    const int w = textWidth(f.hud.get(), text);
    const int h = textHeight(f.hud.get(), text);
    // The same stacking as the spinner box, with the 35-pixel image in place of the spinner.
    QCOMPARE(f.hud->hudView()->size(), QSize(qMax(w, 35) + 80, h + 35 + 80 + 8));
    const qreal midX = f.hud->hudView()->width() / 2.0;
    const qreal centreY = 40 + 35 / 2.0;
    // The drawn check mark is 60x60, centred on where the image would sit (y 40 + 17.5), while the
    // image view itself stays hidden.
    QCOMPARE(f.hud->checkMarkFrame(), QRectF(midX - 30, centreY - 30, 60, 60));
    QVERIFY(f.hud->imageView()->isHidden());
}

void TestRKHUD::emptyBoxAndMinimumSize() {
    RKHUD hud;
    hud.imageView()->setHidden(false);
    hud.imageView()->clear();
    hud.setStatus(QString());
    // With no image, status or spinner the box is its margins alone, 80x80, which is already above
    // the 50x50 minimum.
    QCOMPARE(hud.hudView()->size(), QSize(80, 80));
    hud.setMinimumSize(QSizeF(200, 200));
    // The minimum size takes effect at the next `setStatus`, which lays the box out again.
    hud.setStatus(QString());
    QCOMPARE(hud.hudView()->size(), QSize(200, 200));
}

void TestRKHUD::ringsFollowText() {
    RKHUD hud;
    hud.statusLabel()->setText("text");
    // The rings use radius 18 when there is text and 24 without. The background ring is a full
    // circle of 20% white.
    QCOMPARE(hud.ringView()->radius(), std::optional<qreal>(18));
    QCOMPARE(hud.ringView()->strokeThickness(), std::optional<qreal>(2.5));
    QCOMPARE(hud.ringView()->strokeColor(),
             std::optional<QColor>(Palette::accentTintColor().current()));
    QCOMPARE(hud.backgroundRingView()->strokeColor(),
             std::optional<QColor>(QColor::fromRgbF(1, 1, 1, 0.2f)));
    QCOMPARE(hud.backgroundRingView()->strokeEnd(), std::optional<qreal>(1));
    hud.statusLabel()->setText(QString());
    QCOMPARE(hud.ringView()->radius(), std::optional<qreal>(24));
    QCOMPARE(hud.backgroundRingView()->radius(), std::optional<qreal>(24));
}

void TestRKHUD::placement() {
    PanelFixture f;
    QVERIFY(f.activate());
    f.hud->show();
    QCOMPARE(f.hud->panelView()->size(), QSize(600, 640));
    // The panel fills the window. The box centre sits at x 600 / 2 = 300 and y floor(0.45 * 640) =
    // 288, minus half the 124-pixel box.
    QCOMPARE(f.hud->hudView()->pos(), QPoint(300 - 62, 288 - 62));
    f.hud->setOffsetFromCenter(QPointF(10, -20));
    f.hud->show();
    QCOMPARE(f.hud->hudView()->pos(), QPoint(300 + 10 - 62, 288 - 20 - 62));
}

void TestRKHUD::keyboardLiftsBox() {
    PanelFixture f;
    f.window.resize(600, 800);
    QVERIFY(f.activate());
    f.hud->show();
    QCOMPARE(f.hud->hudView()->pos().y() + 62, 360); // floor(0.45 * 800)
    RKHUD::LayoutNotification show{RKHUD::LayoutNotification::Name::KeyboardWillShow,
                                   QRectF(0, 500, 600, 300), 0.05};
    f.hud->positionHUD(&show);
    QTRY_COMPARE(f.hud->hudView()->pos().y() + 62, 225); // floor(0.45 * (800 - 300))
    RKHUD::LayoutNotification hide{RKHUD::LayoutNotification::Name::KeyboardWillHide,
                                   QRectF(0, 500, 600, 300), std::nullopt};
    f.hud->positionHUD(&hide);
    QCOMPARE(f.hud->hudView()->pos().y() + 62, 360);
}

void TestRKHUD::containerViewPlacement() {
    PanelFixture f;
    auto* container = new QWidget(&f.window);
    container->setGeometry(100, 100, 300, 200);
    f.hud->setContainerView(container);
    f.hud->setOffsetFromCenter(QPointF(5, 5));
    f.hud->show();
    QVERIFY(container->isAncestorOf(f.hud->panelView()));
    // Inside a container the box centres on the container's own size (300 / 2, 200 / 2) plus the
    // offset, not at 0.45 of its height.
    QCOMPARE(f.hud->hudView()->pos(), QPoint(150 + 5 - 62, 100 + 5 - 62));
    RKHUD::LayoutNotification show{RKHUD::LayoutNotification::Name::KeyboardWillShow,
                                   QRectF(0, 0, 300, 150), std::nullopt};
    f.hud->positionHUD(&show);
    // The keyboard frame does not move a box placed in a container view.
    QCOMPARE(f.hud->hudView()->pos(), QPoint(150 + 5 - 62, 100 + 5 - 62));
}

void TestRKHUD::landscapeSwapsTilt() {
    PanelFixture f;
    f.window.resize(800, 400);
    QVERIFY(f.activate());
    f.hud->show();
    // A landscape window swaps the two tilt axes.
    QCOMPARE(f.hud->motionEffectAxes(),
             qMakePair(RKHUD::TiltAxis::Vertical, RKHUD::TiltAxis::Horizontal));
    // In landscape the keyboard's height is its end frame's width.
    RKHUD::LayoutNotification show{RKHUD::LayoutNotification::Name::KeyboardDidShow,
                                   QRectF(0, 0, 100, 300), std::nullopt};
    f.hud->positionHUD(&show);
    // The keyboard end frame is 300 tall but 100 wide, and only the 100 is subtracted.
    QCOMPARE(f.hud->hudView()->pos().y() + 62, 135); // floor(0.45 * (400 - 100))
    f.window.resize(600, 640);
    // Called without a notification after the resize, positioning restores the portrait axes.
    f.hud->positionHUD();
    QCOMPARE(f.hud->motionEffectAxes(),
             qMakePair(RKHUD::TiltAxis::Horizontal, RKHUD::TiltAxis::Vertical));
}

// The active window counts as the front window, but not when fully transparent. A stay-on-top
// window is above the Normal level until the limit is raised to StatusBar, and a hidden one never
// counts.
void TestRKHUD::frontWindowRules() {
    RKHUD hud;
    QWidget window;
    window.resize(200, 200);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(hud.frontWindow(), &window);

    window.setWindowOpacity(0);
    QCOMPARE(hud.frontWindow(), nullptr);
    window.setWindowOpacity(1);

    QWidget onTop(nullptr, Qt::WindowStaysOnTopHint);
    onTop.resize(100, 100);
    onTop.show();
    onTop.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&onTop));
    QCOMPARE(hud.frontWindow(), nullptr); // above the supported level, and the other is not key
    hud.setMaxSupportedWindowLevel(RKHUD::StatusBar);
    QCOMPARE(hud.frontWindow(), &onTop);
    onTop.hide();
    QCOMPARE(hud.frontWindow(), nullptr);
}

void TestRKHUD::statusLabelReappears() {
    RKHUD hud;
    hud.setForegroundColor(Qt::red);
    hud.statusLabel()->setHidden(true);
    // Fetching the label unhides it and applies the foreground colour.
    QLabel* label = hud.statusLabel();
    QVERIFY(!label->isHidden());
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));
    // A font set on the overlay reaches the status label.
    hud.setFont(QMFont::systemFont(21));
    QCOMPARE(hud.statusLabel()->font().pixelSize(), 21);
}

void TestRKHUD::notificationsCarryStatus() {
    PanelFixture f;
    QSignalSpy willAppear(f.hud.get(), &RKHUD::RKHUDWillAppear);
    QSignalSpy didAppear(f.hud.get(), &RKHUD::RKHUDDidAppear);
    f.hud->show("Working");
    QVERIFY(didAppear.wait(2000));
    QCOMPARE(willAppear.first().first().toString(), QString("Working"));
    f.hud->dismiss();
    QVERIFY(f.waitGone());
    f.hud->show();
    QTRY_COMPARE(willAppear.size(), 2);
    // A display without status sends a null string as the signal's argument.
    QVERIFY(willAppear.last().first().toString().isNull());
}

// While a modal panel is up it holds the focus; as it goes, the focus goes back to where it
// was, without a stop at any other control (a screen reader would speak each stop).
void TestRKHUD::focusGoesStraightBackAsThePanelGoes() {
    PanelFixture f;
    // A Clear mask makes the panel modal, so it takes the focus while shown.
    f.hud->setDefaultMaskType(RKHUD::MaskType::Clear);
    // The button comes first in the window's focus chain, as Add Token does in the program.
    auto* first = new QPushButton(QStringLiteral("Add Token"), &f.window);
    first->setGeometry(10, 10, 100, 30);
    auto* field = new QLineEdit(&f.window);
    field->setGeometry(10, 60, 200, 30);
    QVERIFY(f.activate());
    field->setFocus();
    QTRY_VERIFY(field->hasFocus());
    f.hud->show(QStringLiteral("Loading"));
    QTRY_VERIFY(f.hud->controlView()->hasFocus());

    // Every focus change during the dismissal is recorded. `QPointer` keeps a widget deleted
    // meanwhile from leaving a dangling entry.
    QList<QPointer<QWidget>> focused;
    bool focusBackBeforeGone = false;
    QObject listening; // ends both connections with the test
    connect(qApp, &QApplication::focusChanged, &listening,
            [&](QWidget*, QWidget* now) { focused << now; });
    connect(f.hud.get(), &RKHUD::RKHUDDidDisappear, &listening,
            [&] { focusBackBeforeGone = field->hasFocus(); });
    f.hud->dismiss();
    QVERIFY(f.waitGone());
    // Exactly one focus change, straight to the field, means no other control received focus on
    // the way.
    QCOMPARE(focused.size(), 1);
    QCOMPARE(focused.first().data(), static_cast<QWidget*>(field));
    // The focus is already back when `RKHUDDidDisappear` fires, not after it.
    QVERIFY(focusBackBeforeGone);
}

void TestRKHUD::sharedPanel() {
    QCOMPARE(RKHUD::shared(), RKHUD::shared());
    QCOMPARE(RKHUD::shared()->panelView()->geometry(), QRect()); // no window was active
}

void TestRKHUD::boxReadsTheSameOverAnyBackground_data() {
    QTest::addColumn<RKHUD::Style>("style");
    QTest::newRow("dark") << RKHUD::Style::Dark;
    QTest::newRow("light") << RKHUD::Style::Light;
}

// The pixel 10 pixels inside the box's left edge, at mid-height, must be the same over a red and
// over a blue window.
void TestRKHUD::boxReadsTheSameOverAnyBackground() {
    QFETCH(RKHUD::Style, style);
    // The box stands for a blurred backdrop: what lies behind it does not show through, so a
    // check mark in it reads the same over a picture as over a plain screen.
    QList<QColor> boxColours;
    for (const QColor& behind : {QColor(Qt::red), QColor(0, 90, 200)}) {
        // A fresh fixture for each background, with zero fades, so the grabbed box is fully shown.
        PanelFixture f(0);
        f.window.setAutoFillBackground(true);
        QPalette palette = f.window.palette();
        palette.setColor(QPalette::Window, behind);
        f.window.setPalette(palette);
        QVERIFY(f.activate());
        f.hud->setDefaultStyle(style);
        f.hud->show();
        QTRY_VERIFY(f.hud->isVisible());
        QWidget* box = f.hud->hudView();
        const QPoint inBox = box->mapTo(&f.window, QPoint(10, box->height() / 2));
        boxColours << f.window.grab().toImage().pixelColor(inBox);
    }
    QCOMPARE(boxColours.at(0), boxColours.at(1));
}

QTEST_MAIN(TestRKHUD)
#include "tst_RKHUD.moc"
