/*
 * Tests an empty-state overlay that `show(container, kind)` puts into a container, makes fill it,
 * and fills with a localized message and, for some kinds, an add button. Most tests build a
 * 600x640 container, show one `NoDataViewType`, then check the label text, the geometry and the
 * button. `initTestCase` points `Bundle` at the test bundle so keys resolve to real strings.
 * `missingTextShowsAndMeasuresTheKey` swaps in an empty strings table and restores the test bundle
 * at its end, so tests run after it still see real strings. Label heights are judged against Qt's
 * font metrics through the two helpers.
 */
#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Palette.h"
#include "PropertyList.h"
#include "QMButton.h"
#include "QMFont.h"
#include "QNoDataView.h"
#include "StringHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

// Registers the enum with the meta-type system so `addColumn` and `QFETCH` can carry it in data
// rows.
Q_DECLARE_METATYPE(NoDataViewType)

namespace {

// Whether a label height is that of `lines` lines of the font, measured by Qt's own font
// metrics rather than by the view's measuring helper.
bool isLinesTall(int height, const QFont& font, int lines) {
    // Accepts any height from the floor of the bare line heights to the ceiling of the line
    // spacings, since a layout may or may not add leading. If the metrics gave height 20.3 and
    // spacing 21.1, two lines would pass at 40 to 43.
    const QFontMetricsF metrics(font);
    return height >= qFloor(lines * metrics.height()) &&
           height <= qCeil(lines * metrics.lineSpacing());
}

// Builds the `QVERIFY2` failure text, so a wrong height shows both metrics it was tested against.
QString heightReport(int height, const QFont& font) {
    const QFontMetricsF metrics(font);
    return QString("height %1, line height %2, line spacing %3")
        .arg(height)
        .arg(metrics.height())
        .arg(metrics.lineSpacing());
}

} // namespace

class TestQNoDataView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void addButtonKindLaysOutMessageAndButton();
    void kindsWithoutButtonCentreTheMessage_data();
    void kindsWithoutButtonCentreTheMessage();
    void addButtonRunsHandlerOnlyWhenSet();
    void showingTwiceLeavesOneInstance();
    void followsContainerSize();
    void missingTextShowsAndMeasuresTheKey();
    void messageFollowsAppearanceSwitch();
};

void TestQNoDataView::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

// With a button, the 550-wide label is centred at x 300, but its centre sits at y 260 instead of
// the container's 320, leaving room for the button 20 below it.
void TestQNoDataView::addButtonKindLaysOutMessageAndButton() {
    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, NoDataViewType::UsbManufacturer);

    QCOMPARE(view.parentWidget(), &container);
    QCOMPARE(view.geometry(), QRect(0, 0, 600, 640));
    const QString message =
        QMString::localized("sign.mobile.emptyScreen.noUSBManufacturersListAvailable");
    QCOMPARE(view.noDataLabel()->text(), message);
    // Guards against a lookup that fell back to the key, which would make the comparison above
    // pass trivially.
    QVERIFY(message != "sign.mobile.emptyScreen.noUSBManufacturersListAvailable");

    const QRect label = view.noDataLabel()->geometry();
    QCOMPARE(label.width(), 550);
    QCOMPARE(label.x() + label.width() / 2, 300);
    // A half-pixel tolerance, because an odd label height puts the exact centre between two
    // pixels.
    QVERIFY(qAbs((label.y() + label.height() / 2.0) - 260) <= 0.5);
    // The message takes two lines of the 17-point font.
    QCOMPARE(view.noDataLabel()->font().pixelSize(), 17);
    QVERIFY2(isLinesTall(label.height(), view.noDataLabel()->font(), 2),
             qPrintable(heightReport(label.height(), view.noDataLabel()->font())));
    // The label's own text layout needs no more room than it got: nothing is cut off.
    QVERIFY(view.noDataLabel()->heightForWidth(label.width()) <= label.height());

    QMButton* button = view.addDataBtn();
    QVERIFY(view.isAddBtnNeeded());
    QVERIFY(button->isVisibleTo(&view));
    const QString title = QMString::localized("sign.mobile.dscSign.addLibraryPath");
    QCOMPARE(button->text(), title);
    const QRect b = button->geometry();
    QCOMPARE(b.y(), label.y() + label.height() + 20);
    QCOMPARE(b.height(), 40);
    // The button is its title's measured width plus 30 of padding, 40 high.
    QCOMPARE(b.width(), QMString::sizeWithFont(title, button->font()).width() + 30);
    QCOMPARE(b.x() + b.width() / 2, 300);
    QCOMPARE(button->titleColor(), QColor(Qt::white));
    QCOMPARE(button->backgroundColor(), Palette::primaryBlueColor().current());
    QCOMPARE(button->cornerRadius(), 20.0);
    QCOMPARE(view.noDataLabel()->palette().color(QPalette::WindowText),
             Palette::secondaryTextColor().current());
}

// Each row pairs a kind with the key its message must come from.
void TestQNoDataView::kindsWithoutButtonCentreTheMessage_data() {
    QTest::addColumn<NoDataViewType>("type");
    QTest::addColumn<QString>("key");
    QTest::newRow("common") << NoDataViewType::Common
                            << QString("sign.mobile.emptyScreen.noDataAvailable");
    QTest::newRow("certificates") << NoDataViewType::UsbCertificates
                                  << QString("sign.mobile.emptyScreen.noUSBCertificatesAvailable");
}

void TestQNoDataView::kindsWithoutButtonCentreTheMessage() {
    QFETCH(NoDataViewType, type);
    QFETCH(QString, key);
    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, type);
    QCOMPARE(view.noDataLabel()->text(), QMString::localized(key));
    const QRect label = view.noDataLabel()->geometry();
    QCOMPARE(label.width(), 550);
    // Without a button the message is centred on the container's height: 640 / 2 = 320.
    QVERIFY(qAbs((label.y() + label.height() / 2.0) - 320) <= 0.5);
    QVERIFY(!view.isAddBtnNeeded());
    QVERIFY(!view.addDataBtn()->isVisibleTo(&view));
}

void TestQNoDataView::addButtonRunsHandlerOnlyWhenSet() {
    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, NoDataViewType::UsbManufacturer);
    // The container is shown and exposed first, because `mouseClick` needs a visible widget to
    // deliver the press to.
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));

    // The click before a handler is set must neither crash nor count.
    QTest::mouseClick(view.addDataBtn(), Qt::LeftButton); // no handler: nothing happens
    int taps = 0;
    view.addButtonTapHandler = [&taps] { ++taps; };
    QTest::mouseClick(view.addDataBtn(), Qt::LeftButton);
    QCOMPARE(taps, 1);
}

void TestQNoDataView::showingTwiceLeavesOneInstance() {
    QWidget other; // outlives the view it ends up holding
    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, NoDataViewType::UsbManufacturer);
    // A second `show` into the same container reuses the view instead of adding another child.
    view.show(&container, NoDataViewType::Common);
    QCOMPARE(container.findChildren<QNoDataView*>().size(), 1);
    // The add button stays once a kind asked for it, with the title it already has.
    QVERIFY(view.isAddBtnNeeded());
    QVERIFY(view.addDataBtn()->isVisibleTo(&view));
    QCOMPARE(view.noDataLabel()->text(),
             QMString::localized("sign.mobile.emptyScreen.noDataAvailable"));
    // The label stays at the button layout's y 260. The tolerance is 1 because `QRect::center`
    // rounds down.
    QVERIFY(qAbs(view.noDataLabel()->geometry().center().y() - 260) <= 1);

    other.resize(300, 300);
    // Showing into another widget reparents the view, so the first container keeps no copy.
    view.show(&other, NoDataViewType::Common);
    QCOMPARE(container.findChildren<QNoDataView*>().size(), 0);
    QCOMPARE(view.parentWidget(), &other);
}

void TestQNoDataView::followsContainerSize() {
    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, NoDataViewType::Common);
    container.show();
    QVERIFY(QTest::qWaitForWindowExposed(&container));
    // The resize is followed at once, with no event processing. The label keeps its 25-pixel
    // margin each side: 400 - 50 = 350.
    container.resize(400, 500);
    QCOMPARE(view.geometry(), QRect(0, 0, 400, 500));
    QCOMPARE(view.noDataLabel()->width(), 350);
}

// Builds a bundle whose strings table is an empty dictionary, so every lookup falls back to its
// key.
void TestQNoDataView::missingTextShowsAndMeasuresTheKey() {
    QTemporaryDir dir;
    const QString app = dir.path() + "/Empty.app";
    QDir().mkpath(app + "/Contents/Resources/en.lproj");
    QFile strings(app + "/Contents/Resources/en.lproj/Localizable.strings");
    QVERIFY(strings.open(QIODevice::WriteOnly));
    strings.write(PropertyList::writeXml(QVariantMap{}));
    strings.close();
    Bundle::setMainBundlePath(app);

    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, NoDataViewType::UsbManufacturer);
    const QString key = "sign.mobile.emptyScreen.noUSBManufacturersListAvailable";
    QCOMPARE(view.noDataLabel()->text(), key);
    QCOMPARE(view.addDataBtn()->text(), QString("sign.mobile.dscSign.addLibraryPath"));
    // The key has no spaces, so word wrap cannot break it and the label stays one line tall.
    QVERIFY2(isLinesTall(view.noDataLabel()->height(), view.noDataLabel()->font(), 1),
             qPrintable(heightReport(view.noDataLabel()->height(), view.noDataLabel()->font())));
    // Puts the test bundle back for the tests that run after this one.
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

void TestQNoDataView::messageFollowsAppearanceSwitch() {
    const QPalette dark = qmtest::darkAppearance();
    const QPalette light = qmtest::lightAppearance();
    const QPalette original = QApplication::palette();

    QWidget container;
    container.resize(600, 640);
    QNoDataView view;
    view.show(&container, NoDataViewType::UsbManufacturer);
    container.show();
    // Switched while it shows, twice over: the message takes the appearance's grey each time.
    for (const auto& [palette, scheme] :
         {std::pair{dark, ColorScheme::Dark}, std::pair{light, ColorScheme::Light},
          std::pair{dark, ColorScheme::Dark}}) {
        QApplication::setPalette(palette);
        // Lets the palette-change events reach the view before its label colour is read.
        QCoreApplication::processEvents();
        QCOMPARE(view.noDataLabel()->palette().color(QPalette::WindowText),
                 Palette::secondaryTextColor().resolved(scheme));
    }
    // Restores the application palette so later tests do not inherit the dark one.
    QApplication::setPalette(original);
}

QTEST_MAIN(TestQNoDataView)
#include "tst_QNoDataView.moc"
