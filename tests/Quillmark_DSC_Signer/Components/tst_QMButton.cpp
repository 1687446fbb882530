/*
 * Qt Test cases for QMButton, a QAbstractButton subclass with its own alpha, shadow, title colours
 * and focus ring. They check alpha per pressed and enabled state, and that applyShadow sets the
 * corner radius and a fixed opacity that survives a palette switch. Pixel sampling shows that the
 * shadow follows the rounded bounds and that a focus ring in the title colour appears only with
 * focus. Other cases check that a disabled title colour falls back to the normal one, and which
 * keys click the button. The case that changes the application palette restores it before
 * returning.
 */
#include "Palette.h"
#include "QMButton.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

class TestQMButton : public QObject {
    Q_OBJECT
private slots:
    void alphaByState_data();
    void alphaByState();
    void pressingDims();
    void shadow();
    void shadowFollowsTheRoundedBounds();
    void appearanceSwitchKeepsShadowOpacity();
    void disabledTitleColour();
    void focusRing_data();
    void focusRing();
    void keysPressIt_data();
    void keysPressIt();
};

void TestQMButton::alphaByState_data() {
    QTest::addColumn<bool>("down");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qreal>("alpha");
    // Disabled wins over pressed: alpha is 0.4 whether or not the button is down.
    QTest::newRow("rest") << false << true << 1.0;
    QTest::newRow("pressed") << true << true << 0.5;
    QTest::newRow("disabled") << false << false << 0.4;
    QTest::newRow("disabled and pressed") << true << false << 0.4;
}

void TestQMButton::alphaByState() {
    QFETCH(bool, down);
    QFETCH(bool, enabled);
    QFETCH(qreal, alpha);
    QMButton button("Login");
    button.resize(100, 40);
    button.setEnabled(enabled);
    button.setDown(down);
    button.grab(); // a paint re-applies the state's alpha, as a layout pass does
    QCOMPARE(button.alpha(), alpha);
}

void TestQMButton::pressingDims() {
    QMButton button("Sign");
    button.resize(100, 40);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // Here alpha follows a real press, release and setEnabled without any grab.
    QTest::mousePress(&button, Qt::LeftButton);
    QCOMPARE(button.alpha(), 0.5);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QCOMPARE(button.alpha(), 1.0);
    button.setEnabled(false);
    QCOMPARE(button.alpha(), 0.4);
}

void TestQMButton::shadow() {
    QMButton plain;
    // A button that never had applyShadow casts no shadow.
    QCOMPARE(plain.shadowOpacity(), 0.0);
    QMButton button;
    button.resize(100, 40);
    button.applyShadow(8);
    // The argument to applyShadow becomes the corner radius, while the opacity is 0.5 both here
    // with 8 and below with 4.
    QCOMPARE(button.cornerRadius(), 8.0);
    QCOMPARE(button.shadowOpacity(), 0.5);
    QCOMPARE(button.shadowColor(), Palette::shadowGreyColor().light());
}

// The shadow comes from a rounded rectangle of the bounds, not from what the button paints: a
// clear button with a short title still casts a whole, round-cornered box.
void TestQMButton::shadowFollowsTheRoundedBounds() {
    QWidget host;
    host.resize(200, 120);
    host.setAutoFillBackground(true);
    QPalette white = host.palette();
    white.setColor(QPalette::Window, Qt::white);
    host.setPalette(white);
    auto* button = new QMButton("A", &host);
    // The button covers x 50–149 and y 40–79, so the edge probes at 48, 151, 38 and 81 sit 2 px
    // outside. (49, 39) sits 1 px diagonally off the corner, (35, 60) is 15 px to the left, and
    // (55, 60) is 5 px inside.
    button->setGeometry(50, 40, 100, 40);
    button->applyShadow(14);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = host.grab().toImage();

    // Beside the middle of every edge, where no title pixel is near: shadow.
    for (const QPoint& beside :
         {QPoint(48, 60), QPoint(151, 60), QPoint(100, 38), QPoint(100, 81)}) {
        // Lightness below 250 means visibly darker than the white host.
        QVERIFY2(image.pixelColor(beside).lightness() < 250,
                 qPrintable(QString("%1,%2 is %3")
                                .arg(beside.x())
                                .arg(beside.y())
                                .arg(image.pixelColor(beside).name())));
    }
    // Well away from the button: nothing.
    QCOMPARE(image.pixelColor(35, 60), QColor(Qt::white));
    // The corner is round: just outside it the shadow is fainter than beside an edge.
    QVERIFY(image.pixelColor(49, 39).lightness() > image.pixelColor(48, 60).lightness());
    // Inside the clear button the shadow shows through, as a layer's shadow path does.
    QVERIFY(image.pixelColor(55, 60).lightness() < 250);
}

void TestQMButton::appearanceSwitchKeepsShadowOpacity() {
    QMButton button;
    button.applyShadow(4);
    QMButton plain;
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(20, 20, 20));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    const QPalette original = QApplication::palette();
    QApplication::setPalette(dark);
    // Lets the palette change reach the buttons before they are read.
    QCoreApplication::processEvents();
    // The shadow colour switches to the grey's dark value, while both opacities stay as they were.
    QCOMPARE(button.shadowColor(), Palette::shadowGreyColor().dark());
    QCOMPARE(button.shadowOpacity(), 0.5);
    QCOMPARE(plain.shadowOpacity(), 0.0);
    QApplication::setPalette(original);
}

void TestQMButton::disabledTitleColour() {
    QMButton button;
    button.setTitleColor(Qt::blue);
    QCOMPARE(button.currentTitleColor(), QColor(Qt::blue));
    button.setEnabled(false);
    QCOMPARE(button.currentTitleColor(), QColor(Qt::blue)); // none set: the normal one
    button.setDisabledTitleColor(Qt::gray);
    QCOMPARE(button.currentTitleColor(), QColor(Qt::gray));
}

void TestQMButton::focusRing_data() {
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("title");
    QTest::addColumn<qreal>("radius");
    // The rows' Login and Sign buttons, and the empty state's add button.
    QTest::newRow("outlined") << QColor(Qt::transparent) << QColor(46, 122, 245) << qreal(4);
    QTest::newRow("filled") << QColor(46, 122, 245) << QColor(Qt::white) << qreal(20);
}

void TestQMButton::focusRing() {
    QFETCH(QColor, background);
    QFETCH(QColor, title);
    QFETCH(qreal, radius);
    QWidget window;
    window.resize(200, 100);
    // A second focusable widget, so the button can first be seen without focus.
    auto* other = new QPushButton(QStringLiteral("Other"), &window);
    other->setGeometry(0, 60, 80, 30);
    auto* button = new QMButton(QStringLiteral("Login"), &window);
    button->setGeometry(0, 0, 120, 40);
    button->setBackgroundColor(background);
    button->setBorder(1, QColor(46, 122, 245));
    button->setCornerRadius(radius);
    button->setTitleColor(title);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Just inside the left edge, at mid-height: the ring's line when focused, the button's
    // own fill (or nothing) when not.
    const QPoint probe(3, 20);
    // A tolerance of 40 per channel allows for antialiasing at the probe.
    auto near = [](const QColor& a, const QColor& b) {
        return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 &&
               qAbs(a.blue() - b.blue()) < 40;
    };
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QVERIFY(!near(button->grab().toImage().pixelColor(probe), title));

    // Focus is given with the tab reason, as keyboard navigation would give it.
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    QVERIFY(near(button->grab().toImage().pixelColor(probe), title));
}

void TestQMButton::keysPressIt_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    // Keypad Enter arrives with KeypadModifier and still clicks.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    // Return with Ctrl held must not click.
    QTest::newRow("Ctrl+Return is not Return") << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                               << 0;
    QTest::newRow("a letter") << int(Qt::Key_L) << int(Qt::NoModifier) << 0;
}

void TestQMButton::keysPressIt() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, clicks);
    QWidget window;
    auto* button = new QMButton(QStringLiteral("Login"), &window);
    button->setGeometry(0, 0, 120, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    // Counts the clicked emissions from one keyClick, which sends both press and release.
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(button, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.size(), clicks);
}

QTEST_MAIN(TestQMButton)
#include "tst_QMButton.moc"
