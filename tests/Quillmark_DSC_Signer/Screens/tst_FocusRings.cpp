// Where the keyboard focus is must be seen: each control on the way through the program, in
// the light and the dark appearance, is pictured with and without focus, and what focus
// changes must stand out (3:1) from the colours around it.

#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Configuration.h"
#include "FocusIndication.h"
#include "NavigationController.h"
#include "QuillmarkDSCSignerTool.h"
#include "USBCertificatesListViewController.h"
#include "USBSigningToolViewController.h"
#include "USBTokenProviderListController.h"
#include "USBTokenProviderStore.h"
#include "UpdatePromptView.h"
#include "UpdatePropmtViewController.h"
#include "Window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

enum class Kind { ModuleList, CertificateList, Update, PdfForm };
enum class Appearance { Light, Dark };

// A window showing one screen the way the program shows it.
struct Screen {
    Window window;
    NavigationController* navigation = nullptr;

    explicit Screen(Kind kind) {
        QuillmarkDSCSignerTool::shared().clearRequests();
        QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
        USBTokenProviderStore::saveTokenProviders(
            {{QStringLiteral("SoftHSM"), QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"),
              QString(), false, QString()}});
        ViewController* root = nullptr;
        if (kind == Kind::Update) {
            auto* prompt = new UpdatePropmtViewController;
            prompt->setUpdateInfo({QStringLiteral("9.1"), QStringLiteral("https://dl.example/a.zip"),
                                   QStringLiteral("Fixes")});
            root = prompt;
        } else if (kind == Kind::PdfForm) {
            root = new USBSigningToolViewController;
        } else {
            root = new USBTokenProviderListController;
        }
        navigation = new NavigationController(root);
        window.setRootViewController(navigation);
        window.setFixedSize(600, 640);
        if (kind == Kind::CertificateList) {
            auto* certificates = new USBCertificatesListViewController;
            certificates->setCertificatesArray(
                {{QStringLiteral("Signer One"), QStringLiteral("Test CA"), QStringLiteral("00")}});
            navigation->pushViewController(certificates);
        }
        window.show();
        QApplication::setActiveWindow(&window);
    }

    // The control of that name on the screen that shows.
    QWidget* control(const QString& name) const {
        if (name == QLatin1String("download")) {
            auto* prompt = qobject_cast<UpdatePropmtViewController*>(navigation->topViewController());
            return prompt && prompt->promptView() ? prompt->promptView()->downloadButton() : nullptr;
        }
        for (QWidget* widget : window.findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }
};

// The control and a margin around it, as the window shows them.
QImage picture(QWidget* control) {
    QWidget* window = control->window();
    const QRect area =
        QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-4, -4, 4, 4);
    return window->grab(area & window->rect()).toImage();
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Appearance)

class TestFocusRings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void focusStandsOut_data();
    void focusStandsOut();

private:
    QPalette m_original;
};

void TestFocusRings::initTestCase() {
    Bundle::setMainBundlePath(QStringLiteral(QM_TEST_BUNDLE_DIR));
    Configuration::setOverride(QStringLiteral("UpdateInfoURL"), QString());
    m_original = QApplication::palette();
}

void TestFocusRings::cleanup() {
    QApplication::setPalette(m_original);
}

void TestFocusRings::focusStandsOut_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("control");
    QTest::addColumn<Appearance>("appearance");
    const QList<std::tuple<const char*, Kind, const char*>> controls{
        {"Add Token", Kind::ModuleList, "rightBarButton"},
        {"Login", Kind::ModuleList, "loginButton"},
        {"module list", Kind::ModuleList, "tableView"},
        {"back", Kind::CertificateList, "backButton"},
        {"Sign certificate", Kind::CertificateList, "signButton"},
        {"Download new version", Kind::Update, "download"},
        {"Select Input File", Kind::PdfForm, "selectInputFile"},
        {"Select Output Folder", Kind::PdfForm, "selectOutputFolder"},
        {"Sign PDF", Kind::PdfForm, "sign"},
    };
    for (const auto& [label, kind, name] : controls) {
        for (const auto& [suffix, appearance] :
             {std::pair{"light", Appearance::Light}, std::pair{"dark", Appearance::Dark}}) {
            QTest::addRow("%s, %s", label, suffix)
                << kind << QString::fromLatin1(name) << appearance;
        }
    }
}

void TestFocusRings::focusStandsOut() {
    QFETCH(Kind, kind);
    QFETCH(QString, control);
    QFETCH(Appearance, appearance);
    // The screens read their colours as they are built.
    QApplication::setPalette(appearance == Appearance::Dark ? qmtest::darkAppearance()
                                                            : qmtest::lightAppearance());
    Screen screen(kind);
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    QWidget* target = screen.control(control);
    QVERIFY(target);

    // Focus somewhere else first, then on the control the way Tab brings it there (after a
    // Tab, styles draw their focus frames too).
    screen.window.setAttribute(Qt::WA_KeyboardFocusChange);
    screen.window.setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(!target->hasFocus());
    const QImage without = picture(target);
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    const QImage with = picture(target);

    // At least as much as a line all around the control (a list's: its current row), in a
    // colour that stands out from what it is drawn on.
    QSize focused = target->size();
    if (auto* list = qobject_cast<QAbstractItemView*>(target)) {
        focused = list->visualRect(list->currentIndex()).size();
    }
    const int perimeter = 2 * (focused.width() + focused.height());
    const qmtest::FocusIndication indication = qmtest::focusIndication(without, with, perimeter);
    QVERIFY2(indication.colourPixels >= perimeter, qPrintable(indication.describe()));
    QVERIFY2(indication.lowestContrast() >= 3.0, qPrintable(indication.describe()));
}

QTEST_MAIN(TestFocusRings)
#include "tst_FocusRings.moc"
