/*
 * Qt Test cases for ProgressAnimatedView and its RingLayer. They check the ring's default geometry
 * once the view has a parent widget, and how the view's size follows radius and stroke thickness.
 * They check when a radius change keeps the ring or builds a new one, told apart by serial, and
 * how stored stroke settings carry over a rebuild or a missing parent. A grab confirms that the
 * painted arc starts at twelve o'clock and runs clockwise. existingRingLayer can return null, so
 * cases check it before use.
 */
#include "ProgressAnimatedView.h"

#include <QTest>

class TestProgressAnimatedView : public QObject {
    Q_OBJECT
private slots:
    void defaultsOnceInSuperview();
    void sizeFromRadiusAndThickness_data();
    void sizeFromRadiusAndThickness();
    void sameRadiusKeepsRing();
    void otherRadiusBuildsFreshRing();
    void withoutSuperviewStoresButDoesNotLayOut();
    void removalDropsRingAndReAddBuildsOne();
    void drawsFractionClockwiseFromTop();
};

void TestProgressAnimatedView::defaultsOnceInSuperview() {
    QWidget host;
    auto* view = new ProgressAnimatedView(&host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    view->resize(100, 80);
    // After the resize to 100 × 80 the ring sits at the view's centre, (50, 40).
    const ProgressAnimatedView::RingLayer* ring = view->existingRingLayer();
    QVERIFY(ring);
    QVERIFY(ring->attached);
    QCOMPARE(ring->size, QSizeF(48, 48));
    QCOMPARE(ring->lineWidth, 2.0);
    // No stroke colour is set until setStrokeColor is called.
    QVERIFY(!ring->strokeColor);
    QCOMPARE(ring->position, QPointF(50, 40));
    QCOMPARE(view->sizeThatFits(), QSize(48, 48));
    // The ring's centre line: radius 18 around (24, 24) of the layer.
    QCOMPARE(ring->path.boundingRect(), QRectF(6, 6, 36, 36));
}

void TestProgressAnimatedView::sizeFromRadiusAndThickness_data() {
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<qreal>("thickness");
    QTest::addColumn<qreal>("side");
    // Each row fits side = 2 × radius + thickness + 10, e.g. 2 × 24 + 2.5 + 10 = 60.5; the
    // defaults give 2 × 18 + 2 + 10 = 48.
    QTest::newRow("status panel without text") << 24.0 << 2.5 << 60.5;
    QTest::newRow("status panel with text") << 18.0 << 2.5 << 48.5;
    QTest::newRow("thick") << 10.0 << 6.0 << 36.0;
}

void TestProgressAnimatedView::sizeFromRadiusAndThickness() {
    QFETCH(qreal, radius);
    QFETCH(qreal, thickness);
    QFETCH(qreal, side);
    QWidget host;
    auto* view = new ProgressAnimatedView(&host);
    view->setStrokeThickness(thickness);
    view->setWithRadius(radius);
    QCOMPARE(view->exactSizeThatFits(), QSizeF(side, side));
    QCOMPARE(view->ringAnimatedLayer()->size, QSizeF(side, side));
    // The integer size rounds up, so 60.5 becomes 61.
    QCOMPARE(view->sizeThatFits(), QSize(qCeil(side), qCeil(side)));
}

void TestProgressAnimatedView::sameRadiusKeepsRing() {
    QWidget host;
    auto* view = new ProgressAnimatedView(&host);
    view->setWithRadius(24);
    view->setStrokeEnd(0.3);
    // The serial tells ring instances apart; repeating the same radius must keep this ring and its
    // stroke end.
    const quint64 serial = view->ringAnimatedLayer()->serial;
    view->setWithRadius(24);
    QCOMPARE(view->ringAnimatedLayer()->serial, serial);
    QCOMPARE(view->ringAnimatedLayer()->strokeEnd, 0.3);
}

void TestProgressAnimatedView::otherRadiusBuildsFreshRing() {
    QWidget host;
    auto* view = new ProgressAnimatedView(&host);
    view->setStrokeColor(Qt::red);
    view->setWithRadius(24);
    view->setStrokeEnd(0.3);
    const quint64 serial = view->ringAnimatedLayer()->serial;
    view->setWithRadius(18);
    const ProgressAnimatedView::RingLayer* ring = view->existingRingLayer();
    QVERIFY(ring);
    QVERIFY(ring->serial != serial);
    QCOMPARE(ring->strokeEnd, 1.0); // full until set again
    QCOMPARE(ring->strokeColor, std::optional<QColor>(Qt::red));
    // The view still stores 0.3 while the rebuilt ring shows a full stroke, and the stroke colour
    // passes to the new ring.
    QCOMPARE(view->strokeEnd(), std::optional<qreal>(0.3));
    view->setStrokeEnd(0.6);
    QCOMPARE(view->existingRingLayer()->strokeEnd, 0.6);
}

void TestProgressAnimatedView::withoutSuperviewStoresButDoesNotLayOut() {
    ProgressAnimatedView view;
    QVERIFY(!view.existingRingLayer());
    view.setStrokeThickness(3);
    view.setStrokeColor(Qt::blue);
    // Setters work without a parent: the values are stored and a detached ring is built.
    QCOMPARE(view.strokeThickness(), std::optional<qreal>(3));
    const ProgressAnimatedView::RingLayer* ring = view.existingRingLayer();
    QVERIFY(ring);
    QCOMPARE(ring->lineWidth, 3.0);
    QCOMPARE(ring->strokeColor, std::optional<QColor>(Qt::blue));
    QVERIFY(!ring->attached);
    // A radius change without superview drops the ring and builds none.
    view.setWithRadius(30);
    QVERIFY(!view.existingRingLayer());
}

void TestProgressAnimatedView::removalDropsRingAndReAddBuildsOne() {
    QWidget host;
    auto* view = new ProgressAnimatedView(&host);
    const quint64 serial = view->ringAnimatedLayer()->serial;
    // Leaving the parent drops the ring; rejoining builds a new, attached one with another serial.
    view->setParent(nullptr);
    QVERIFY(!view->existingRingLayer());
    view->setParent(&host);
    QVERIFY(view->existingRingLayer());
    QVERIFY(view->existingRingLayer()->serial != serial);
    QVERIFY(view->existingRingLayer()->attached);
}

void TestProgressAnimatedView::drawsFractionClockwiseFromTop() {
    QWidget host;
    host.resize(60, 60);
    auto* view = new ProgressAnimatedView(&host);
    view->resize(60, 60);
    view->setStrokeColor(Qt::black);
    view->setStrokeThickness(4);
    view->setStrokeEnd(0.25);
    const QImage image = view->grab().toImage();
    auto dark = [&image](int x, int y) {
        // Both dark and mostly opaque, so transparent background pixels never count.
        return qGray(image.pixel(x, y)) < 128 && qAlpha(image.pixel(x, y)) > 128;
    };
    // Radius 18 around (30, 30): the first quarter runs from the top to three o'clock.
    QVERIFY(dark(30 + 13, 30 - 13));  // between twelve and three
    QVERIFY(!dark(30 - 13, 30 - 13)); // between nine and twelve
    QVERIFY(!dark(30 + 13, 30 + 13)); // between three and six
}

QTEST_MAIN(TestProgressAnimatedView)
#include "tst_ProgressAnimatedView.moc"
