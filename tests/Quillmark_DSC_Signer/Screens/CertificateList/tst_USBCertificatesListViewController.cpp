// The certificate rows as drawn: the name in the primary and the issuer in the secondary text
// colour of the palette, read back from the rendered screen.

#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Palette.h"
#include "USBCertificatesListViewController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QTest>

namespace {

QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

int distance(const QColor& a, const QColor& b) {
    return qMax(qAbs(a.red() - b.red()),
                qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}

// The text pixel of the area that stands out most from the background: on fully covered
// pixels it is the text colour itself.
QColor strongestInk(const QImage& image, const QRect& area, const QColor& background) {
    QColor strongest = background;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (distance(pixel, background) > distance(strongest, background)) {
                strongest = pixel;
            }
        }
    }
    return strongest;
}

} // namespace

class TestUSBCertificatesListViewController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR); }
    void rowTextColours_data();
    void rowTextColours();
    void coloursFollowAppearanceSwitch();
};

void TestUSBCertificatesListViewController::rowTextColours_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("secondary");
    QTest::newRow("name") << QStringLiteral("nameLabel") << false;
    QTest::newRow("issuer") << QStringLiteral("issuerLabel") << true;
}

void TestUSBCertificatesListViewController::rowTextColours() {
    QFETCH(QString, label);
    QFETCH(bool, secondary);

    USBCertificatesListViewController screen;
    screen.setCertificatesArray(
        {{QStringLiteral("MMMM WWWW HHHH"), QStringLiteral("IIII MMMM WWWW HHHH"), QString()}});
    screen.loadViewIfNeeded();
    screen.resize(600, 300);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));

    auto* text = screen.findChild<QLabel*>(label);
    QVERIFY(text);
    const QColor wanted =
        secondary ? Palette::secondaryTextColor().current() : Palette::primaryTextColor().current();

    const QImage image = screen.grab().toImage();
    if (qEnvironmentVariableIsSet("QM_SAVE_GRABS")) {
        image.save(QDir(qEnvironmentVariable("QM_SAVE_GRABS"))
                       .filePath(QStringLiteral("certificates-%1.png").arg(label)));
    }
    const QColor background = Palette::screenBackgroundColor().current();
    const QRect area(text->mapTo(&screen, QPoint(0, 0)), text->size());
    const QColor ink = strongestInk(image, area, background);
    const QColor expected = over(wanted, background);
    QVERIFY2(
        distance(ink, expected) <= 24,
        qPrintable(QStringLiteral("drawn %1, expected about %2").arg(ink.name(), expected.name())));
    QCOMPARE(text->palette().color(text->foregroundRole()), wanted);
}

void TestUSBCertificatesListViewController::coloursFollowAppearanceSwitch() {
    const QPalette original = QApplication::palette();
    USBCertificatesListViewController screen;
    screen.setCertificatesArray({{QStringLiteral("Name"), QStringLiteral("Issuer"), QString()}});
    screen.loadViewIfNeeded();
    for (const auto& [palette, scheme] : {std::pair{qmtest::darkAppearance(), ColorScheme::Dark},
                                          std::pair{qmtest::lightAppearance(), ColorScheme::Light},
                                          std::pair{qmtest::darkAppearance(), ColorScheme::Dark}}) {
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        QCOMPARE(screen.palette().color(QPalette::Window),
                 Palette::screenBackgroundColor().resolved(scheme));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("nameLabel"))
                     ->palette()
                     .color(QPalette::WindowText),
                 Palette::primaryTextColor().resolved(scheme));
        QCOMPARE(screen.findChild<QLabel*>(QStringLiteral("issuerLabel"))
                     ->palette()
                     .color(QPalette::WindowText),
                 Palette::secondaryTextColor().resolved(scheme));
    }
    QApplication::setPalette(original);
}

QTEST_MAIN(TestUSBCertificatesListViewController)
#include "tst_USBCertificatesListViewController.moc"
