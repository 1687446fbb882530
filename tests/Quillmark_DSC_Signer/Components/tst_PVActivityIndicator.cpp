/*
 * Qt Test cases for PVActivityIndicator, a spinner widget. They check its arc geometry from size
 * and line width, and its idle defaults. They check how startAnimating and stopAnimating add and
 * remove the two named animations and toggle visibility. They also sample the static frameAt
 * function at chosen times, pinning rotation and stroke timing so that any change to the curves
 * shows up as a numeric failure.
 */
#include "PVActivityIndicator.h"
#include "Palette.h"

#include <QTest>
#include <QtMath>

class TestPVActivityIndicator : public QObject {
    Q_OBJECT
private slots:
    void geometryFromBounds_data();
    void geometryFromBounds();
    void newSpinnerIsIdleAndAccentColoured();
    void startTwiceAddsAnimationsOnce();
    void stopOnIdleStillHides();
    void lineWidthChangeKeepsAnimations();
    void animationFrames_data();
    void animationFrames();
    void periods();
};

void TestPVActivityIndicator::geometryFromBounds_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("lineWidth");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<qreal>("radius");
    // Every row fits centre = half the size and radius = half the shorter side minus the line
    // width, e.g. 40 / 2 − 4 = 16 for the wide row and 44 / 2 − 10 = 12 for the thick one.
    QTest::newRow("panel spinner") << QSize(44, 44) << 4.0 << QPointF(22, 22) << 18.0;
    QTest::newRow("wide") << QSize(60, 40) << 4.0 << QPointF(30, 20) << 16.0;
    QTest::newRow("thick line") << QSize(44, 44) << 10.0 << QPointF(22, 22) << 12.0;
}

void TestPVActivityIndicator::geometryFromBounds() {
    QFETCH(QSize, size);
    QFETCH(qreal, lineWidth);
    QFETCH(QPointF, centre);
    QFETCH(qreal, radius);
    PVActivityIndicator spinner;
    spinner.resize(size);
    spinner.setLineWidth(lineWidth);
    QCOMPARE(spinner.arcCenter(), centre);
    QCOMPARE(spinner.arcRadius(), radius);
}

void TestPVActivityIndicator::newSpinnerIsIdleAndAccentColoured() {
    PVActivityIndicator spinner;
    QVERIFY(!spinner.animating());
    QVERIFY(spinner.isHidden());
    QVERIFY(spinner.animationKeys().isEmpty());
    // A new spinner takes the accent tint resolved for the current scheme, and a line width of 4.
    QCOMPARE(spinner.color(), Palette::accentTintColor().current());
    QCOMPARE(spinner.lineWidth(), 4.0);
}

void TestPVActivityIndicator::startTwiceAddsAnimationsOnce() {
    PVActivityIndicator spinner;
    spinner.startAnimating();
    QVERIFY(spinner.animating());
    QVERIFY(!spinner.isHidden());
    QTest::qWait(30);
    // Sampled after a 30 ms wait, so a reset by the second start would make the next read smaller.
    const qreal t = spinner.animationTime();
    QVERIFY(t > 0);
    spinner.startAnimating(); // does not restart the clock
    QVERIFY(spinner.animationTime() >= t);
    // Exactly the two named animations, in this order, so the second start added no duplicates.
    QCOMPARE(spinner.animationKeys(), (QStringList{"rotation", "stroke"}));
}

void TestPVActivityIndicator::stopOnIdleStillHides() {
    PVActivityIndicator spinner;
    // Stopping a spinner that never started still hides a widget shown by hand.
    spinner.setVisible(true);
    spinner.stopAnimating();
    QVERIFY(spinner.isHidden());
    QVERIFY(!spinner.animating());
    spinner.startAnimating();
    spinner.stopAnimating();
    QVERIFY(spinner.animationKeys().isEmpty());
    QVERIFY(spinner.isHidden());
}

void TestPVActivityIndicator::lineWidthChangeKeepsAnimations() {
    PVActivityIndicator spinner;
    spinner.resize(44, 44);
    spinner.startAnimating();
    spinner.setLineWidth(10);
    // 44 / 2 − 10 = 12, and after resizing to 60, 30 − 10 = 20; neither change drops or re-adds
    // the two animations.
    QCOMPARE(spinner.arcRadius(), 12.0);
    QVERIFY(spinner.animating());
    QCOMPARE(spinner.animationKeys().size(), 2);
    spinner.resize(60, 60);
    QCOMPARE(spinner.arcRadius(), 20.0);
    QCOMPARE(spinner.animationKeys().size(), 2);
}

void TestPVActivityIndicator::animationFrames_data() {
    QTest::addColumn<qreal>("t");
    QTest::addColumn<qreal>("rotation");
    QTest::addColumn<qreal>("strokeStart");
    QTest::addColumn<qreal>("strokeEnd");
    // Before the first stroke steps begin the layer's own values show.
    QTest::newRow("start") << 0.0 << 0.0 << 0.99 << 1.0;
    // Rotation grows as π·t, half a turn per second, so 0.05 s gives 0.05π.
    QTest::newRow("before first step") << 0.05 << M_PI * 0.05 << 0.99 << 1.0;
    // Half-way through the first steps (ease-in-ease-out is symmetric).
    QTest::newRow("growing") << 0.6 << M_PI * 0.6 << 0.125 << 0.5;
    // From 1 s the later steps win: the tail sits at the end, the head runs on.
    QTest::newRow("second steps begin") << 1.0 << M_PI << 0.25 << 1.0;
    // From 1.0 to 1.5 s the tail moves from 0.25 to 0.99, so halfway through that span it sits at
    // the midpoint, 0.62.
    QTest::newRow("head half-way") << 1.25 << M_PI * 1.25 << 0.25 + 0.74 * 0.5 << 1.0;
    QTest::newRow("next stroke cycle") << 1.5 << M_PI * 1.5 << 0.99 << 1.0;
    // 3 s is two whole 1.5 s stroke cycles, so the stroke is back at its start, while the rotation
    // 3π wraps to π.
    QTest::newRow("two stroke cycles") << 3.0 << M_PI << 0.99 << 1.0;
}

void TestPVActivityIndicator::animationFrames() {
    QFETCH(qreal, t);
    QFETCH(qreal, rotation);
    QFETCH(qreal, strokeStart);
    QFETCH(qreal, strokeEnd);
    const PVActivityIndicator::Frame frame = PVActivityIndicator::frameAt(t);
    QVERIFY2(qAbs(frame.rotation - rotation) < 1e-9, qPrintable(QString::number(frame.rotation)));
    QVERIFY2(qAbs(frame.strokeStart - strokeStart) < 1e-3,
             qPrintable(QString::number(frame.strokeStart)));
    QVERIFY2(qAbs(frame.strokeEnd - strokeEnd) < 1e-3,
             qPrintable(QString::number(frame.strokeEnd)));
}

void TestPVActivityIndicator::periods() {
    // The stroke repeats every 1.5 s and the rotation every 2 s, so each sample is compared with
    // its own later copy.
    for (qreal t : {0.3, 0.7, 1.2}) {
        const auto a = PVActivityIndicator::frameAt(t);
        const auto b = PVActivityIndicator::frameAt(t + 1.5);
        const auto c = PVActivityIndicator::frameAt(t + 2.0);
        QVERIFY(qAbs(a.strokeStart - b.strokeStart) < 1e-9);
        QVERIFY(qAbs(a.strokeEnd - b.strokeEnd) < 1e-9);
        QVERIFY(qAbs(a.rotation - c.rotation) < 1e-9);
    }
}

QTEST_MAIN(TestPVActivityIndicator)
#include "tst_PVActivityIndicator.moc"
