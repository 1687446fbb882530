/*
 * Checks the QMString text helpers: a localized lookup that falls back to its key, one-line
 * measuring that rounds up to whole pixels, empty text that measures zero for any limit, and
 * bounding sizes that wrap to the given width. initTestCase points the bundle at the test bundle
 * before any of the checks run.
 */
#include "Bundle.h"
#include "QMFont.h"
#include "StringHelpers.h"

#include <QFontMetricsF>
#include <QTest>

class TestStringHelpers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void localized();
    void oneLineSizeRoundsUp();
    void emptyTextMeasuresNothing_data();
    void emptyTextMeasuresNothing();
    void boundingSizeWraps();
};

void TestStringHelpers::initTestCase() {
    // Runs once before the other test functions, so the localized lookups below read the test
    // bundle.
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

void TestStringHelpers::localized() {
    QCOMPARE(QMString::localized("sign.mobile.common.cancel"), QString("Cancel"));
    // A key the bundle does not have comes back unchanged.
    QCOMPARE(QMString::localized("sign.mobile.no.such.key"), QString("sign.mobile.no.such.key"));
}

void TestStringHelpers::oneLineSizeRoundsUp() {
    const QFont font = QMFont::preferredFont(QMFont::TextStyle::Headline);
    const QString text = "Add Library Path";
    const QSize size = QMString::sizeWithFont(text, font);
    const QFontMetricsF metrics(font);
    // The width must lie in [advance, advance + 1). For an advance of 123.4, a width of 124
    // passes, while 123 and 125 both fail; the height is held to the same one-pixel range.
    QVERIFY(size.width() >= metrics.horizontalAdvance(text));
    QVERIFY(size.width() < metrics.horizontalAdvance(text) + 1);
    QVERIFY(size.height() >= metrics.height());
    QVERIFY(size.height() < metrics.height() + 1);
}

void TestStringHelpers::emptyTextMeasuresNothing_data() {
    QTest::addColumn<QSizeF>("maxSize");
    QTest::newRow("roomy") << QSizeF(568, 640);
    // A zero limit is included to show that empty text gives zero whatever room it is given.
    QTest::newRow("none") << QSizeF(0, 0);
}

void TestStringHelpers::emptyTextMeasuresNothing() {
    QFETCH(QSizeF, maxSize);
    const QFont font = QMFont::systemFont(17);
    QCOMPARE(QMString::sizeWithFont(QString(), font), QSize(0, 0));
    QCOMPARE(QMString::boundingSize(QString(), font, maxSize), QSizeF(0, 0));
}

void TestStringHelpers::boundingSizeWraps() {
    const QFont font = QMFont::systemFont(17);
    const QString text = "No USB token providers yet. Add the PKCS#11 library of your token.";
    const QSizeF wide = QMString::boundingSize(text, font, QSizeF(5000, 640));
    // At 150 pixels wide the sentence must wrap to at least three lines (with one pixel of slack),
    // while at 5000 wide it fits in under two lines.
    const QSizeF narrow = QMString::boundingSize(text, font, QSizeF(150, 640));
    QVERIFY(narrow.width() <= 150);
    QVERIFY(narrow.height() >= 3 * QFontMetricsF(font).lineSpacing() - 1);
    QVERIFY(wide.height() < 2 * QFontMetricsF(font).lineSpacing());
}

QTEST_MAIN(TestStringHelpers)
#include "tst_StringHelpers.moc"
