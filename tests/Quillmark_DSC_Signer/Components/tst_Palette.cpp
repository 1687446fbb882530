/*
 * Qt Test cases for Palette's DynamicColor accessors, Palette::currentScheme and
 * QMFont::boldFontWithSize. Each named colour is checked against literal dark and light values
 * through resolved(). followsDesktopScheme swaps the application palette to see current() follow
 * it, and restores the original afterwards. Other cases check that each accessor returns one
 * shared object, including under two concurrent readers, and how DynamicColor::dynamic combines
 * two colours.
 */
#include "Palette.h"
#include "QMFont.h"

#include <QApplication>
#include <QPalette>
#include <QTest>

#include <thread>

// Registers the pointer type so a QTest data column and QFETCH can carry it.
Q_DECLARE_METATYPE(const DynamicColor*)

namespace {
// Dark window with light text; followsDesktopScheme expects this pair to read as the dark scheme,
// and lightPalette's pair to read as light.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(30, 30, 30));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    return p;
}
QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(240, 240, 240));
    p.setColor(QPalette::WindowText, QColor(10, 10, 10));
    return p;
}
} // namespace

class TestPalette : public QObject {
    Q_OBJECT
private slots:
    void dynamicColours_data();
    void dynamicColours();
    void fixedColours();
    void followsDesktopScheme();
    void sameObjectEveryRead();
    void firstReadFromTwoThreads();
    void boldFont();
};

void TestPalette::dynamicColours_data() {
    // Expected values are written out, never read back from the palette: a wrong value in
    // either appearance must fail here.
    QTest::addColumn<const DynamicColor*>("colour");
    QTest::addColumn<QColor>("expectedDark");
    QTest::addColumn<QColor>("expectedLight");
    const QColor white(255, 255, 255);
    // Rows with the same colour in both columns are fixed colours; the others change with the
    // scheme.
    QTest::newRow("shadow grey") << &Palette::shadowGreyColor()
                                 << QColor::fromRgbF(0.59f, 0.62f, 0.66f)
                                 << QColor::fromRgbF(0.59f, 0.62f, 0.66f);
    QTest::newRow("dim background")
        << &Palette::dimBackgroundColor() << QColor::fromRgbF(0, 0, 0, 0.4f)
        << QColor::fromRgbF(0, 0, 0, 0.4f);
    QTest::newRow("error red") << &Palette::errorRedColor() << QColor::fromRgbF(0.93f, 0.30f, 0.24f)
                               << QColor::fromRgbF(0.93f, 0.30f, 0.24f);
    // Dark: the system's secondary system background.
    QTest::newRow("screen background")
        << &Palette::screenBackgroundColor() << QColor(28, 28, 30) << white;
    QTest::newRow("grouped background")
        << &Palette::groupedBackgroundColor() << QColor(0, 0, 0) << QColor(242, 242, 247);
    // Dark: the system's separator.
    QTest::newRow("separator line") << &Palette::separatorLineColor() << QColor(84, 84, 88, 153)
                                    << QColor::fromRgbF(0.88f, 0.88f, 0.89f);
    QTest::newRow("plain white") << &Palette::plainWhiteColor() << white << white;
    QTest::newRow("light mode blue")
        << &Palette::lightModeBlueColor() << QColor::fromRgbF(0.19f, 0.48f, 0.96f)
        << QColor::fromRgbF(0.19f, 0.48f, 0.96f);
    QTest::newRow("accent") << &Palette::accentTintColor() << white
                            << QColor::fromRgbF(0.19f, 0.48f, 0.96f);
    QTest::newRow("primary blue") << &Palette::primaryBlueColor()
                                  << QColor::fromRgbF(0.18f, 0.48f, 0.96f)
                                  << QColor::fromRgbF(0.18f, 0.48f, 0.96f);
    QTest::newRow("primary text") << &Palette::primaryTextColor() << white << QColor(0, 0, 0);
    QTest::newRow("secondary text")
        << &Palette::secondaryTextColor() << QColor(235, 235, 245, 153) << QColor(60, 60, 67, 153);
    // In the dark scheme the panel is a neutral grey of 57 out of 255 per channel.
    QTest::newRow("hud panel") << &Palette::hudPanelColor()
                               << QColor::fromRgbF(57 / 255.f, 57 / 255.f, 57 / 255.f)
                               << QColor::fromRgbF(0.18f, 0.18f, 0.23f);
}

void TestPalette::dynamicColours() {
    QFETCH(const DynamicColor*, colour);
    QFETCH(QColor, expectedDark);
    QFETCH(QColor, expectedLight);
    // resolved takes the scheme as an argument, so these checks do not depend on the desktop's
    // appearance.
    QCOMPARE(colour->resolved(ColorScheme::Dark), expectedDark);
    QCOMPARE(colour->resolved(ColorScheme::Light), expectedLight);
}

void TestPalette::fixedColours() {
    // The two blues differ in red only.
    QCOMPARE(Palette::primaryBlueColor().light(), QColor::fromRgbF(0.18f, 0.48f, 0.96f));
    QCOMPARE(Palette::lightModeBlueColor().light(), QColor::fromRgbF(0.19f, 0.48f, 0.96f));
    QVERIFY(Palette::primaryBlueColor().light() != Palette::lightModeBlueColor().light());
    QCOMPARE(Palette::primaryBlueColor().dark(), Palette::primaryBlueColor().light());
    QCOMPARE(Palette::shadowGreyColor().light(), QColor::fromRgbF(0.59f, 0.62f, 0.66f));
    QCOMPARE(Palette::errorRedColor().light(), QColor::fromRgbF(0.93f, 0.30f, 0.24f));
    QCOMPARE(Palette::dimBackgroundColor().light(), QColor::fromRgbF(0, 0, 0, 0.4f));
    // dynamic takes the dark value from its first argument and the light value from its second:
    // red and yellow here, while green and blue are never used.
    const DynamicColor built =
        DynamicColor::dynamic(DynamicColor(Qt::red, Qt::green), DynamicColor(Qt::blue, Qt::yellow));
    QCOMPARE(built.resolved(ColorScheme::Dark), QColor(Qt::red));
    QCOMPARE(built.resolved(ColorScheme::Light), QColor(Qt::yellow));
}

void TestPalette::followsDesktopScheme() {
    // Saved here and restored at the end, so later cases see the starting palette.
    const QPalette original = QApplication::palette();
    QApplication::setPalette(darkPalette());
    // Checked straight after setPalette with no events processed, so the new scheme must already
    // show.
    QCOMPARE(Palette::currentScheme(), ColorScheme::Dark);
    QCOMPARE(Palette::accentTintColor().current(), QColor(Qt::white));
    QCOMPARE(Palette::screenBackgroundColor().current(), QColor(28, 28, 30));
    QApplication::setPalette(lightPalette());
    QCOMPARE(Palette::screenBackgroundColor().current(), QColor(Qt::white));
    QCOMPARE(Palette::currentScheme(), ColorScheme::Light);
    QCOMPARE(Palette::accentTintColor().current(), QColor::fromRgbF(0.19f, 0.48f, 0.96f));
    QApplication::setPalette(original);
}

void TestPalette::sameObjectEveryRead() {
    // Equal addresses show that each accessor hands back one stored object rather than a new one
    // per call.
    QCOMPARE(&Palette::accentTintColor(), &Palette::accentTintColor());
    QCOMPARE(&Palette::hudPanelColor(), &Palette::hudPanelColor());
}

void TestPalette::firstReadFromTwoThreads() {
    const DynamicColor* a = nullptr;
    const DynamicColor* b = nullptr;
    // Both threads read at once; all three reads must agree on a single address.
    std::thread first([&a] { a = &Palette::secondaryTextColor(); });
    std::thread second([&b] { b = &Palette::secondaryTextColor(); });
    first.join();
    second.join();
    QCOMPARE(a, b);
    QCOMPARE(a, &Palette::secondaryTextColor());
}

void TestPalette::boldFont() {
    const QFont font = QMFont::boldFontWithSize(17);
    // A pixel size, not a point size, together with bold weight.
    QCOMPARE(font.pixelSize(), 17);
    QCOMPARE(font.weight(), QFont::Bold);
}

QTEST_MAIN(TestPalette)
#include "tst_Palette.moc"
