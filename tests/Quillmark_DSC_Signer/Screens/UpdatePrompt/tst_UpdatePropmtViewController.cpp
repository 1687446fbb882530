/*
 * Tests the update prompt screen: an UpdatePropmtViewController given update info builds an
 * UpdatePromptView, and the tests check that view's title, notes and download button for text and
 * layout inside a real Window and NavigationController. initTestCase runs before any test. It
 * points the bundle at the test bundle directory so localized texts resolve, and routes four URL
 * schemes to one UrlRecorder so a click on Download is only recorded. cleanupTestCase removes
 * those handlers. The data-driven download test then checks which addresses the button hands to
 * the desktop.
 */
#include "Bundle.h"
#include "NavigationController.h"
#include "UpdatePromptView.h"
#include "UpdatePropmtViewController.h"
#include "Window.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

// Receives the addresses QDesktopServices is asked to open for the registered schemes, so the
// tests can read them back instead of anything being launched.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Must be a slot, because setUrlHandler calls it by the name "open" through the meta-object
    // system.
    void open(const QUrl& url) { urls.append(url); }
};

class TestUpdatePropmtViewController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsTheDocument();
    void withoutInformationTheScreenStaysEmpty();
    void downloadOpensOnlyWebAddresses_data();
    void downloadOpensOnlyWebAddresses();

private:
    // One recorder serves every test; downloadOpensOnlyWebAddresses clears it before each click so
    // a row never sees an earlier row's address.
    UrlRecorder m_recorder;
};

void TestUpdatePropmtViewController::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    // Every scheme the data rows use is routed here, including those the button should refuse, so
    // a refused address that slipped through would show up as a recorded URL.
    for (const char* scheme : {"https", "http", "file", "quillmark"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_recorder, "open");
    }
}

void TestUpdatePropmtViewController::cleanupTestCase() {
    // The same four schemes are unset, so nothing later in the process keeps opening URLs into the
    // recorder.
    for (const char* scheme : {"https", "http", "file", "quillmark"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

void TestUpdatePropmtViewController::showsTheDocument() {
    Window window;
    window.setFixedSize(600, 640);
    auto* prompt = new UpdatePropmtViewController;
    // Notes that look like a string-table key are still shown as they came.
    prompt->setUpdateInfo({QStringLiteral("9.1"), QStringLiteral("https://dl.example/app.zip"),
                           QStringLiteral("sign.mobile.common.ok")});
    auto* navigation = new NavigationController(prompt);
    window.setRootViewController(navigation);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    UpdatePromptView* view = prompt->promptView();
    QVERIFY(view);
    QCOMPARE(navigation->barTitle(), QString());
    QCOMPARE(view->titleLabel()->text(), QStringLiteral("New update is available!"));
    QCOMPARE(view->releaseNotesLabel()->text(), QStringLiteral("sign.mobile.common.ok"));
    QCOMPARE(view->downloadButton()->text(), QStringLiteral("Download new version"));

    // Title above the notes above the button, all centred; the button spans the width
    // between its 80-point side paddings.
    const int width = view->width();
    // With 80-point paddings on both sides the button is the view's width minus 160: a view 600
    // wide would give a button 440 wide starting at x = 80.
    QCOMPARE(view->downloadButton()->width(), width - 160);
    QCOMPARE(view->downloadButton()->x(), 80);
    QVERIFY(view->titleLabel()->geometry().bottom() < view->releaseNotesLabel()->geometry().top());
    QVERIFY(view->releaseNotesLabel()->geometry().bottom() <
            view->downloadButton()->geometry().top());
    QVERIFY(view->titleLabel()->alignment() & Qt::AlignHCenter);
    QVERIFY(view->releaseNotesLabel()->alignment() & Qt::AlignHCenter);

    // Long notes wrap within the page instead of widening it.
    auto* longPrompt = new UpdatePropmtViewController;
    longPrompt->setUpdateInfo({QStringLiteral("9.1"), QString(),
                               QString(QStringLiteral("Faster signing. ")).repeated(40)});
    window.setRootViewController(new NavigationController(longPrompt));
    // QTRY waits for the new root to be laid out; the page must come out exactly as wide as the
    // first one even though the notes are 40 × 16 = 640 characters long.
    QTRY_COMPARE(longPrompt->promptView()->width(), width);
    QVERIFY(longPrompt->promptView()->releaseNotesLabel()->wordWrap());
    // Wrapped notes must leave at least 40 points of the page's width beside them.
    QVERIFY(longPrompt->promptView()->releaseNotesLabel()->width() <= width - 40);
}

void TestUpdatePropmtViewController::withoutInformationTheScreenStaysEmpty() {
    auto* prompt = new UpdatePropmtViewController;
    NavigationController navigation(prompt);
    // Without setUpdateInfo no view is built at all: promptView stays null and the controller has
    // no child widgets, even once a navigation controller holds it.
    QVERIFY(prompt->promptView() == nullptr);
    QVERIFY(prompt->findChildren<QWidget*>().isEmpty());
    QCOMPARE(navigation.barTitle(), QString());
}

void TestUpdatePropmtViewController::downloadOpensOnlyWebAddresses_data() {
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<bool>("opened");

    QTest::newRow("https page") << QStringLiteral("https://dl.quillmark.example/Quillmark.zip")
                                << true;
    // Only the https row expects an address to reach the recorder; the others cover an address
    // with spaces in its host, an empty one, a local file, a custom scheme and plain http.
    QTest::newRow("not a URL") << QStringLiteral("https://exa mple.com/a b") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("local file") << QStringLiteral("file:///usr/bin/xterm") << false;
    QTest::newRow("another program's scheme") << QStringLiteral("quillmark://usbSigner") << false;
    QTest::newRow("plain http") << QStringLiteral("http://dl.quillmark.example/a.zip") << false;
}

void TestUpdatePropmtViewController::downloadOpensOnlyWebAddresses() {
    QFETCH(QString, downloadUrl);
    QFETCH(bool, opened);

    // The view is built straight from update info, with no controller or window, and a mouse click
    // on its button is all the test does.
    UpdatePromptView view({QStringLiteral("2.0"), downloadUrl, QStringLiteral("notes")});
    m_recorder.urls.clear();
    QTest::mouseClick(view.downloadButton(), Qt::LeftButton);
    if (opened) {
        // The recorded list must be exactly the address as QUrl parses it, handed on once.
        QCOMPARE(m_recorder.urls, QList<QUrl>{QUrl(downloadUrl)});
    } else {
        QVERIFY(m_recorder.urls.isEmpty());
    }
}

QTEST_MAIN(TestUpdatePropmtViewController)
#include "tst_UpdatePropmtViewController.moc"
