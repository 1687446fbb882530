// What the screens show must be seen, in the light and the dark appearance. Where the keyboard
// focus is: each control on the way through the program is pictured with and without focus,
// and what focus changes must stand out (3:1) from the colours around it. Texts must stand out
// from what they are drawn on by 4.5:1, symbols by 3:1.

#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Configuration.h"
#include "FocusIndication.h"
#include "InkContrast.h"
#include "NavigationController.h"
#include "Palette.h"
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
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

namespace {

enum class Kind { ModuleList, CertificateList, Update, PdfForm, Placeholder };
enum class Appearance { Light, Dark };

// A window showing one screen the way the program shows it.
struct Screen {
    Window window;
    NavigationController* navigation = nullptr;

    explicit Screen(Kind kind) {
        QuillmarkDSCSignerTool::shared().clearRequests();
        // Without a pending request the module list is covered by the placeholder.
        if (kind != Kind::Placeholder) {
            QuillmarkDSCSignerTool::shared().setSentRequest(SentRequest{QStringLiteral("1")});
        }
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

// What a control shows besides its frame, as the window shows it: a check box's text, not its
// box.
QImage contents(QWidget* control) {
    QRect area = control->rect();
    if (auto* checkBox = qobject_cast<QCheckBox*>(control)) {
        QStyleOptionButton option;
        option.initFrom(checkBox);
        option.text = checkBox->text();
        area = checkBox->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, checkBox);
    }
    QWidget* window = control->window();
    return window->grab(QRect(control->mapTo(window, area.topLeft()), area.size())).toImage();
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
    void textAndSymbolsStandOut_data();
    void textAndSymbolsStandOut();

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
        {"Learn more", Kind::Placeholder, "descriptionLink"},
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

void TestFocusRings::textAndSymbolsStandOut_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("control");
    QTest::addColumn<double>("needed");
    QTest::addColumn<Appearance>("appearance");
    // Shown first in the other appearance: the desktop switched while the screen was up.
    QTest::addColumn<bool>("switched");
    constexpr double text = 4.5;
    constexpr double symbol = 3.0;
    const QList<std::tuple<const char*, Kind, const char*, double>> shown{
        {"LTV Enabled", Kind::PdfForm, "ltvEnabled", text},
        {"Signature Invisible", Kind::PdfForm, "isInvisibleSignature", text},
        {"Signature Placement:", Kind::PdfForm, "signaturePlacementTitle", text},
        {"Top Left", Kind::PdfForm, "signaturePlacement", text},
        {"package symbol", Kind::Update, "packageSymbol", symbol},
        {"New update is available!", Kind::Update, "titleLabel", text},
        {"release notes", Kind::Update, "releaseNotesLabel", text},
    };
    for (const auto& [label, kind, name, needed] : shown) {
        for (const auto& [suffix, appearance] :
             {std::pair{"light", Appearance::Light}, std::pair{"dark", Appearance::Dark}}) {
            for (const bool switched : {false, true}) {
                QTest::addRow("%s, %s%s", label, suffix, switched ? " after a switch" : "")
                    << kind << QString::fromLatin1(name) << needed << appearance << switched;
            }
        }
    }
}

void TestFocusRings::textAndSymbolsStandOut() {
    QFETCH(Kind, kind);
    QFETCH(QString, control);
    QFETCH(double, needed);
    QFETCH(Appearance, appearance);
    QFETCH(bool, switched);
    const QPalette wanted =
        appearance == Appearance::Dark ? qmtest::darkAppearance() : qmtest::lightAppearance();
    const QPalette other =
        appearance == Appearance::Dark ? qmtest::lightAppearance() : qmtest::darkAppearance();
    QApplication::setPalette(switched ? other : wanted);
    Screen screen(kind);
    QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
    if (switched) {
        QApplication::setPalette(wanted);
        QCoreApplication::processEvents();
    }
    QWidget* target = screen.control(control);
    QVERIFY(target);

    // A stroke of a letter or of the symbol is several pixels of its full colour.
    const qmtest::InkContrast contrast = qmtest::inkContrast(contents(target), 4);
    QVERIFY2(contrast.inkPixels > 0, qPrintable(contrast.describe()));
    QVERIFY2(contrast.ratio >= needed, qPrintable(contrast.describe()));
    // The prompt's page is the appearance's own; the form's page is white in both.
    const QColor page =
        kind == Kind::PdfForm
            ? QColor(Qt::white)
            : Palette::screenBackgroundColor().resolved(
                  appearance == Appearance::Dark ? ColorScheme::Dark : ColorScheme::Light);
    QCOMPARE(contrast.background.name(), page.name());
}

QTEST_MAIN(TestFocusRings)
#include "tst_FocusRings.moc"
