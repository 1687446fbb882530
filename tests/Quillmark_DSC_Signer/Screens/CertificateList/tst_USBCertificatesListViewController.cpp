// The certificate rows as drawn: the name in the primary and the issuer in the secondary text
// colour of the palette, read back from the rendered screen. The screen going away while one
// of its service replies is on its way.

#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Configuration.h"
#include "HttpsTestServer.h"
#include "Palette.h"
#include "QMButton.h"
#include "QuillmarkDSCSignerTool.h"
#include "USBCertificatesListViewController.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

using qmtest::HttpsTestServer;
using qmtest::ScriptedResponse;

namespace {

const QByteArray kGetHashPath = "/api/v1/guest/requests/R1/actions/A1/gethash";
const QByteArray kSignHashPath = "/api/v1/guest/requests/R1/actions/A1/signhash";

bool received(const HttpsTestServer& server, const QByteArray& path) {
    const QList<qmtest::RecordedRequest> requests = server.requests();
    return std::any_of(requests.cbegin(), requests.cend(),
                       [&](const qmtest::RecordedRequest& r) { return r.path == path; });
}

// Watches the work queued to the application object, where the service's replies are
// delivered. Once the server has answered the watched path, the next delivery is the reply:
// the screen can be deleted right before it runs, as when a deep link replaced the window's
// root in between.
class ReplyDeliveryWatch : public QObject {
public:
    ReplyDeliveryWatch(const HttpsTestServer& server, QByteArray path, QWidget* screenToDelete)
        : m_server(server)
        , m_path(std::move(path))
        , m_screen(screenToDelete) {
        qApp->installEventFilter(this);
    }
    ~ReplyDeliveryWatch() override { qApp->removeEventFilter(this); }

    bool delivered() const { return m_delivered; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_delivered && watched == qApp && event->type() == QEvent::MetaCall &&
            received(m_server, m_path)) {
            m_delivered = true;
            delete m_screen.data();
        }
        return false;
    }

private:
    const HttpsTestServer& m_server;
    QByteArray m_path;
    QPointer<QWidget> m_screen;
    bool m_delivered = false;
};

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
    void screenGoesWhileAReplyIsPending_data();
    void screenGoesWhileAReplyIsPending();
    void coloursFollowAppearanceSwitch();
    void longNameIsCutBesideItsButton();
};

void TestUSBCertificatesListViewController::rowTextColours_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("secondary");
    QTest::addColumn<QString>("text"); // the certificate's name and issuer
    const QString plain = QStringLiteral("MMMM WWWW HHHH");
    // The certificate's texts are shown as written: markup in them colours nothing.
    const QString markup = QStringLiteral("<font color=\"#ff0000\">MMMM WWWW</font>");
    QTest::newRow("name") << QStringLiteral("nameLabel") << false << plain;
    QTest::newRow("issuer") << QStringLiteral("issuerLabel") << true << plain;
    QTest::newRow("name with markup") << QStringLiteral("nameLabel") << false << markup;
    QTest::newRow("issuer with markup") << QStringLiteral("issuerLabel") << true << markup;
}

void TestUSBCertificatesListViewController::rowTextColours() {
    QFETCH(QString, label);
    QFETCH(bool, secondary);
    QFETCH(QString, text);

    USBCertificatesListViewController screen;
    screen.setCertificatesArray({{text, text, QString()}});
    screen.loadViewIfNeeded();
    screen.resize(600, 300);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));

    auto* shown = screen.findChild<QLabel*>(label);
    QVERIFY(shown);
    QCOMPARE(shown->text(), text);
    const QColor wanted =
        secondary ? Palette::secondaryTextColor().current() : Palette::primaryTextColor().current();

    const QImage image = screen.grab().toImage();
    if (qEnvironmentVariableIsSet("QM_SAVE_GRABS")) {
        image.save(QDir(qEnvironmentVariable("QM_SAVE_GRABS"))
                       .filePath(QStringLiteral("certificates-%1.png").arg(label)));
    }
    const QColor background = Palette::screenBackgroundColor().current();
    const QRect area(shown->mapTo(&screen, QPoint(0, 0)), shown->size());
    const QColor ink = strongestInk(image, area, background);
    const QColor expected = over(wanted, background);
    QVERIFY2(
        distance(ink, expected) <= 24,
        qPrintable(QStringLiteral("drawn %1, expected about %2").arg(ink.name(), expected.name())));
    QCOMPARE(shown->palette().color(shown->foregroundRole()), wanted);
}

void TestUSBCertificatesListViewController::screenGoesWhileAReplyIsPending_data() {
    QTest::addColumn<QByteArray>("pendingPath");
    QTest::addColumn<bool>("beforeItLeaves"); // otherwise: right before its reply is delivered
    QTest::newRow("gethash, before the request leaves") << kGetHashPath << true;
    QTest::newRow("gethash, as its reply is delivered") << kGetHashPath << false;
    QTest::newRow("signhash, as its reply is delivered") << kSignHashPath << false;
}

void TestUSBCertificatesListViewController::screenGoesWhileAReplyIsPending() {
    QFETCH(QByteArray, pendingPath);
    QFETCH(bool, beforeItLeaves);

    HttpsTestServer server;
    QVERIFY(server.listen());
    Configuration::setOverride("ExtraTrustedCAFile", server.caCertificatePath());
    Configuration::setOverride("ServiceRegionalDomains", QStringList{"127.0.0.1"});
    QuillmarkDSCSignerTool& state = QuillmarkDSCSignerTool::shared();
    QVERIFY(state.setBaseURL(server.origin()));
    state.setReceivedRequest(ReceivedRequest{QString("R1"), QString("auth-1"), QString("A1")});
    // An empty map of documents is posted at once, with nothing to sign. The pending reply is
    // one the manager reads for itself: JSON that is not an object.
    server.route(
        "GET", kGetHashPath,
        ScriptedResponse::json(pendingPath == kGetHashPath
                                   ? QByteArray("[]")
                                   : QByteArray(R"({"status":"success","documents":{}})")));
    server.route("POST", kSignHashPath, ScriptedResponse::json("[]"));

    auto* screen = new USBCertificatesListViewController;
    QPointer<USBCertificatesListViewController> alive(screen);
    screen->setCertificatesArray({{QStringLiteral("Signer"), QStringLiteral("Issuer"), "ab12"}});
    screen->loadViewIfNeeded();
    ReplyDeliveryWatch watch(server, pendingPath, beforeItLeaves ? nullptr : screen);
    QVERIFY(screen->signButton(0));
    screen->signButton(0)->click();
    if (beforeItLeaves) {
        delete screen;
    }

    // The request still goes out, its reply still arrives and is dropped.
    QTRY_VERIFY_WITH_TIMEOUT(received(server, pendingPath), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(watch.delivered(), 5000);
    QVERIFY(!alive);
    QCOMPARE(server.requests().size(), pendingPath == kGetHashPath ? 1 : 2);
    QCOMPARE(server.requests().last().header("stateless_auth"), QByteArray("auth-1"));
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(top); alert && alert->isVisible()) {
            QFAIL(qPrintable(alert->text()));
        }
    }
    state.clearRequests();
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

// A name wider than its row is cut with an ellipsis, and the row's Sign button stays whole
// beside it.
void TestUSBCertificatesListViewController::longNameIsCutBesideItsButton() {
    const QString name(64, QLatin1Char('W'));
    USBCertificatesListViewController screen;
    screen.setCertificatesArray({{name, QStringLiteral("Issuer"), QString()}});
    screen.loadViewIfNeeded();
    screen.resize(600, 300);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));

    auto* label = screen.findChild<QLabel*>(QStringLiteral("nameLabel"));
    QVERIFY(label);
    QTRY_VERIFY(label->text().endsWith(QStringLiteral("…")));
    QVERIFY(name.startsWith(label->text().chopped(1)));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    QMButton* sign = screen.signButton(0);
    QVERIFY(sign);
    const QWidget* row = sign->parentWidget();
    QVERIFY(label->geometry().right() < sign->geometry().left());
    QVERIFY(row->rect().contains(sign->geometry()));
    QCOMPARE(sign->size(), QSize(80, 30));
}

QTEST_MAIN(TestUSBCertificatesListViewController)
#include "tst_USBCertificatesListViewController.moc"
