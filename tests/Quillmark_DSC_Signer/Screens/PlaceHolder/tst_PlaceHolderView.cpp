#include "Bundle.h"
#include "Configuration.h"
#include "PlaceHolderView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTextDocument>

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

class TestPlaceHolderView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void layoutFollowsTheCentre_data();
    void layoutFollowsTheCentre();
    void content();
    void renderedColours_data();
    void renderedColours();
    void tapOnTheDescriptionOpensTheHelpArticle();
    void keyboardReachesTheHelpArticle_data();
    void keyboardReachesTheHelpArticle();

private:
    UrlRecorder m_recorder;
};

void TestPlaceHolderView::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_recorder, "open");
}

void TestPlaceHolderView::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestPlaceHolderView::layoutFollowsTheCentre_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("window content") << QSize(600, 596);
    QTest::newRow("narrow") << QSize(240, 640);
    QTest::newRow("wide and low") << QSize(1000, 420);
}

void TestPlaceHolderView::layoutFollowsTheCentre() {
    QFETCH(QSize, size);
    PlaceHolderView view;
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QPoint center = view.rect().center();
    const QRect image = view.imageView()->geometry();
    QCOMPARE(image.size(), QSize(100, 100));
    QVERIFY(qAbs(image.center().x() - center.x()) <= 1);
    QVERIFY(qAbs(image.center().y() - (center.y() - 80)) <= 1);

    const QRect title = view.titleLabel()->geometry();
    QVERIFY(qAbs(title.center().y() - (center.y() + 20)) <= 1);
    QVERIFY(qAbs(title.width() - qRound(size.width() * 0.8)) <= 1);
    QVERIFY(qAbs(title.center().x() - center.x()) <= 1);

    const QRect description = view.subTitleLabel()->geometry();
    QCOMPARE(description.top(), title.bottom() + 1 + 6);
    QCOMPARE(description.width(), title.width());
    // The description wraps inside its width and is as tall as its text.
    QCOMPARE(description.height(), view.subTitleLabel()->heightForWidth(description.width()));
    QVERIFY(view.subTitleLabel()->wordWrap());
    QVERIFY(!view.titleLabel()->wordWrap());
}

void TestPlaceHolderView::content() {
    PlaceHolderView view;
    QCOMPARE(view.titleLabel()->text(), QStringLiteral("Sign with Quillmark"));
    QCOMPARE(view.titleLabel()->font().pixelSize(), 20);
    QVERIFY(view.titleLabel()->font().bold());
    QCOMPARE(view.subTitleLabel()->font().pixelSize(), 17);

    // The illustration is the bundle's own "usbSigner" image.
    QVERIFY(!view.imageView()->pixmap().isNull());

    // The words as the reader gets them, whatever markup carries them.
    QTextDocument shown;
    shown.setHtml(view.subTitleLabel()->text());
    QCOMPARE(
        shown.toPlainText(),
        QStringLiteral("Quillmark DSC Signer allows you to sign Quillmark documents using your "
                       "Digital Signature Certificate (DSC). Learn more"));
}

void TestPlaceHolderView::renderedColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    // The secondary label colour (alpha 0.6) over the background.
    QTest::newRow("light") << false << QColor(255, 255, 255) << QColor(138, 138, 142);
    QTest::newRow("dark") << true << QColor(28, 28, 30) << QColor(152, 152, 159);
}

// What the view draws: the screen background, the description in the secondary text colour
// and "Learn more" in the link blue, underlined.
void TestPlaceHolderView::renderedColours() {
    QFETCH(bool, dark);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    const QPalette original = QApplication::palette();
    if (dark) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(30, 30, 30));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        QApplication::setPalette(palette);
    }
    PlaceHolderView view;
    view.resize(600, 596);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The description is the only control and takes focus on showing; focused, its link is
    // drawn in the selection colours. These are the colours as the reader first meets them.
    view.subTitleLabel()->clearFocus();
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    QApplication::setPalette(original);

    QCOMPARE(image.pixelColor(2, 2), background);

    const QColor linkBlue(0, 122, 255);
    const QRect description = view.subTitleLabel()->geometry();
    int blue = 0;
    int textPixels = 0;
    int nearestText = 255 * 3;
    for (int y = description.top(); y <= description.bottom(); ++y) {
        for (int x = description.left(); x <= description.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == background) {
                continue;
            }
            if (c == linkBlue) {
                ++blue;
                continue;
            }
            // Glyph pixels of the plain words are blends from the background towards the text
            // colour, never past it.
            if (c.blue() > c.red() + 40) {
                continue; // the blue words' own edges
            }
            ++textPixels;
            const int distance = qAbs(c.red() - text.red()) + qAbs(c.green() - text.green()) +
                                 qAbs(c.blue() - text.blue());
            nearestText = qMin(nearestText, distance);
            const bool pastText =
                dark ? c.lightness() > text.lightness() + 6 : c.lightness() < text.lightness() - 6;
            QVERIFY2(!pastText,
                     qPrintable(QString("pixel %1,%2 is %3").arg(x).arg(y).arg(c.name())));
        }
    }
    QVERIFY(textPixels > 500);
    QVERIFY2(nearestText <= 6, qPrintable(QString::number(nearestText)));
    // Fully covered blue pixels: the underline alone is as long as the words.
    const int linkWidth =
        QFontMetrics(view.subTitleLabel()->font()).horizontalAdvance("Learn more");
    QVERIFY2(blue >= linkWidth, qPrintable(QString("%1 blue pixels").arg(blue)));
}

void TestPlaceHolderView::tapOnTheDescriptionOpensTheHelpArticle() {
    PlaceHolderView view;
    view.resize(600, 596);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    m_recorder.urls.clear();

    // Taps on the title and on the illustration do nothing.
    QTest::mouseClick(view.titleLabel(), Qt::LeftButton);
    QTest::mouseClick(view.imageView(), Qt::LeftButton);
    QVERIFY(m_recorder.urls.isEmpty());

    // Anywhere on the description, not only on the link words.
    QTest::mouseClick(view.subTitleLabel(), Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(m_recorder.urls,
             QList<QUrl>{QUrl(QStringLiteral(
                 "https://help.quillmark.example/articles/sign-with-a-dsc-usb-token"))});

    // A configured address that is not a URL makes the tap do nothing.
    Configuration::setOverride(QStringLiteral("HelpArticleURL"), QStringLiteral("https://a b/"));
    QTest::mouseClick(view.subTitleLabel(), Qt::LeftButton);
    QCOMPARE(m_recorder.urls.size(), 1);
    QSettings().remove(QStringLiteral("Configuration/HelpArticleURL"));
}

void TestPlaceHolderView::keyboardReachesTheHelpArticle_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("another key") << int(Qt::Key_A) << false;
}

void TestPlaceHolderView::keyboardReachesTheHelpArticle() {
    QFETCH(int, key);
    QFETCH(bool, opens);
    PlaceHolderView view;
    view.resize(600, 596);
    view.show();
    QApplication::setActiveWindow(&view);
    QVERIFY(QTest::qWaitForWindowActive(&view));
    m_recorder.urls.clear();

    // The description is the one stop of the Tab key.
    QTest::keyClick(&view, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), view.subTitleLabel());
    QTest::keyClick(view.subTitleLabel(), Qt::Key(key));
    QCOMPARE(m_recorder.urls.size(), opens ? 1 : 0);
}

QTEST_MAIN(TestPlaceHolderView)
#include "tst_PlaceHolderView.moc"
