#include "ApplicationIcon.h"
#include "Bundle.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

// The icon the window and the desktop show, read from the built bundle's resources.
class TestApplicationIcon : public QObject {
    Q_OBJECT
private slots:
    void builtBundleCarriesEverySize();
    void bundleWithoutIconGivesANullIcon();
};

void TestApplicationIcon::builtBundleCarriesEverySize() {
    const Bundle bundle(QStringLiteral(QM_TEST_BUNDLE_DIR));
    const QIcon icon = ApplicationIcon::fromBundle(bundle);
    QVERIFY(!icon.isNull());
    // Each file holds the size its name gives, so the desktop picks the one it asks for.
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 24, 32, 48, 64, 128, 256, 512}) {
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        const QImage image(bundle.resourcePath() + QStringLiteral("/AppIcon/%1x%1.png").arg(side));
        QCOMPARE(image.size(), QSize(side, side));
        // Drawn on a transparent ground: the corners stay clear, the middle is painted.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QVERIFY(qAlpha(image.pixel(side / 2, side / 2)) > 0);
    }
    // The drawing the sizes come from travels with them.
    QVERIFY(QFile::exists(bundle.resourcePath() + QStringLiteral("/AppIcon/AppIcon.svg")));
}

void TestApplicationIcon::bundleWithoutIconGivesANullIcon() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Bare.app/Contents/Resources"))));
    QVERIFY(ApplicationIcon::fromBundle(Bundle(dir.filePath(QStringLiteral("Bare.app")))).isNull());
}

QTEST_MAIN(TestApplicationIcon)
#include "tst_ApplicationIcon.moc"
