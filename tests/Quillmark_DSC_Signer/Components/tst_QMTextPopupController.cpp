/*
 * Qt Test cases for QMTextPopupController, a card with a text field or a multi-line view that is
 * presented over a window. They check its geometry, footer growth, when Done is enabled, the order
 * in which its closures report (cancelBlock, didCancelled, didEndEditingWithText,
 * didEndEditingWithSecret), its closing paths, shake and keyboard movement, replacement of its
 * inputs, deletion of its views, and where keyboard focus goes afterwards. The fixtures build a
 * 600x640 window and hold the card in a QPointer, which turns null when the card deletes itself
 * after closing. Tests can therefore wait on !card, and the fixture destructors delete only a card
 * that is still alive.
 */
#include "AppearancePalettes.h"
#include "Bundle.h"
#include "Palette.h"
#include "QMButton.h"
#include "QMTextPopupController.h"
#include "StringHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A window the size of the application's, with a card presented over it.
struct CardFixture {
    QWidget window;
    // Deleting card.data() when the QPointer has gone null is a no-op, so the destructor is
    // harmless after the card has deleted itself.
    QPointer<QMTextPopupController> card = new QMTextPopupController;

    CardFixture() {
        window.resize(600, 640);
        window.show();
    }
    ~CardFixture() { delete card.data(); }

    // Returns true once both alpha and scale reach 1 within 3000 ms, so callers can check the
    // settled geometry and focus.
    bool present() {
        card->present(&window);
        // Appearance runs on the next turn and takes 0.25 s.
        return QTest::qWaitFor([this] { return card->cardAlpha() == 1 && card->cardScale() == 1; },
                               3000);
    }
    // The box's centre in card coordinates; the card itself covers the whole window.
    QPoint cardCentre() const { return card->viewBackground()->geometry().center(); }
};

// The card presented from a screen of a stack, as the module list presents it: the screen's
// second button opens it, and the stack may show another screen before the card closes.
struct ScreenCardFixture {
    QWidget window;
    // The stack shows the first page added, so screen is current until a test switches to
    // nextScreen.
    QStackedWidget* stack = new QStackedWidget(&window);
    QWidget* screen = new QWidget;
    QWidget* nextScreen = new QWidget;
    QPushButton* before = new QPushButton(QStringLiteral("Add"), screen);
    QPushButton* opener = new QPushButton(QStringLiteral("Login"), screen);
    QPushButton* nextFirst = new QPushButton(QStringLiteral("Sign"), nextScreen);
    QPushButton* nextSecond = new QPushButton(QStringLiteral("Sign"), nextScreen);
    QPointer<QMTextPopupController> card = new QMTextPopupController;

    ScreenCardFixture() {
        for (const auto& [page, first, second] :
             {std::tuple{screen, before, opener}, std::tuple{nextScreen, nextFirst, nextSecond}}) {
            auto* layout = new QVBoxLayout(page);
            layout->addWidget(first);
            layout->addWidget(second);
            stack->addWidget(page);
        }
        (new QVBoxLayout(&window))->addWidget(stack);
        window.resize(600, 640);
        window.show();
    }
    ~ScreenCardFixture() { delete card.data(); }

    bool presentFromOpener() {
        // Activates the window and waits for it, since focus checks need an active window; returns
        // false if activation never arrives.
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) {
            return false;
        }
        // Focus is put on the opener before presenting, so the card has a widget to give focus
        // back to.
        opener->setFocus(Qt::TabFocusReason);
        // Presented from the screen, not the window, so switching the stack's page can hide the
        // card's origin.
        card->present(screen);
        return QTest::qWaitFor(
            [this] { return card->cardAlpha() == 1 && card->textField()->hasFocus(); }, 3000);
    }
    // Where the keys go now, if a control that can be seen and used has them.
    QWidget* usableFocus() const {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus->isVisible() && focus->isEnabled() ? focus : nullptr;
    }
};

// Six ways a card can end; close() performs each one, and addClosings() adds one data row for
// each.
enum class CardClosing { CancelButton, Escape, DoneButton, Return, CallerAnimated, CallerAtOnce };

// Records each step of a shake: the direction it goes and where the card stood.
class RecordingCard : public QMTextPopupController {
public:
    QList<int> directions;
    QList<qreal> startPositions;
    // Records before calling the base step, so each entry is where that step starts rather than
    // where it ends.
    void shakeStep() override {
        directions << direction();
        startPositions << cardTranslationX();
        QMTextPopupController::shakeStep();
    }
};

} // namespace

class TestQMTextPopupController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void textFieldCardSizesAndPlace();
    void textViewCardSize();
    void footerGrowsCard_data();
    void footerGrowsCard();
    void footerBeforePresentingBuildsCard();
    void doneFollowsTrimmedText();
    void doneEnabledWhenEmptyAllowed();
    void ignoreDismissReportsAndStays();
    void hiddenTextIsReportedAsASecret_data();
    void hiddenTextIsReportedAsASecret();
    void cancelClosesThenReportsInOrder();
    void doneClosesThenReports();
    void returnActsAsDone();
    void returnOnEmptyFieldDoesNothing();
    void escapeCancels();
    void textViewLineLimit();
    void shakeSequence();
    void keyboardMovesCard();
    void callerDismissRunsNoClosures();
    void animatedCallerDismissFadesOut();
    void callerInputsReplaceTheBuiltOnes();
    void callerTextViewAndPlaceholder();
    void viewsGoWithTheCard_data();
    void viewsGoWithTheCard();
    void lineCounting_data();
    void lineCounting();
    void colorsFollowAppearanceSwitch_data();
    void colorsFollowAppearanceSwitch();
    void focusGoesBackToTheOpener_data();
    void focusGoesBackToTheOpener();
    void focusGoesToTheScreenThatCameMeanwhile_data();
    void focusGoesToTheScreenThatCameMeanwhile();
    void clicksBesideTheInputKeepItsFocus_data();
    void clicksBesideTheInputKeepItsFocus();

private:
    static void close(QMTextPopupController* card, CardClosing how);
};

// Registers CardClosing with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(CardClosing)

void TestQMTextPopupController::close(QMTextPopupController* card, CardClosing how) {
    // Escape goes to whatever has focus, which is the card's field once presentFromOpener has
    // returned true.
    switch (how) {
    case CardClosing::CancelButton:
        QTest::mouseClick(card->cancelBtn(), Qt::LeftButton);
        break;
    case CardClosing::Escape:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
    case CardClosing::DoneButton:
        // Six digits make the trimmed text non-empty, so Done is enabled before the click.
        QTest::keyClicks(card->textField(), QStringLiteral("123456"));
        QTest::mouseClick(card->doneBtn(), Qt::LeftButton);
        break;
    case CardClosing::Return:
        QTest::keyClicks(card->textField(), QStringLiteral("123456"));
        QTest::keyClick(card->textField(), Qt::Key_Return);
        break;
    case CardClosing::CallerAnimated:
    case CardClosing::CallerAtOnce:
        // As the module list does with the right PIN: Done reports, the caller closes.
        card->shouldIgnoreViewDismiss = true;
        // Captures the card and the closing mode by value; the closure runs when Return reports
        // the text, and it then closes the card either animated or at once.
        card->didEndEditingWithText = [card, how](const QString&) {
            card->dismissCard(how == CardClosing::CallerAnimated);
        };
        QTest::keyClicks(card->textField(), QStringLiteral("123456"));
        QTest::keyClick(card->textField(), Qt::Key_Return);
        break;
    }
}

static void addClosings() {
    // Shared by both focus tests, so every closing path is checked for both focus outcomes.
    QTest::addColumn<CardClosing>("how");
    QTest::newRow("Cancel") << CardClosing::CancelButton;
    QTest::newRow("Escape") << CardClosing::Escape;
    QTest::newRow("Done") << CardClosing::DoneButton;
    QTest::newRow("Return") << CardClosing::Return;
    QTest::newRow("caller, animated") << CardClosing::CallerAnimated;
    QTest::newRow("caller, at once") << CardClosing::CallerAtOnce;
}

void TestQMTextPopupController::focusGoesBackToTheOpener_data() {
    addClosings();
}

void TestQMTextPopupController::focusGoesBackToTheOpener() {
    QFETCH(CardClosing, how);
    ScreenCardFixture f;
    QVERIFY(f.presentFromOpener());
    close(f.card, how);
    // Each closing path ends with the card deleting itself, which nulls the fixture's QPointer
    // within 3000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!f.card, 3000);
    // The keys go where they went before the card came: Tab moves on from the opener, and a
    // screen reader has the opener to speak.
    QCOMPARE(f.usableFocus(), f.opener);
    // Backtab from the opener reaching the button before it shows the screen's Tab chain is intact
    // after the card has gone.
    QTest::keyClick(f.usableFocus(), Qt::Key_Backtab);
    QCOMPARE(f.usableFocus(), f.before);
}

void TestQMTextPopupController::focusGoesToTheScreenThatCameMeanwhile_data() {
    addClosings();
}

void TestQMTextPopupController::focusGoesToTheScreenThatCameMeanwhile() {
    QFETCH(CardClosing, how);
    ScreenCardFixture f;
    QVERIFY(f.presentFromOpener());
    // Another screen covers the opener's while the card still shows (a screen pushed as the
    // login completes).
    f.stack->setCurrentWidget(f.nextScreen);
    close(f.card, how);
    QTRY_VERIFY_WITH_TIMEOUT(!f.card, 3000);
    // With the opener's screen hidden, focus goes to the first button of the screen now showing,
    // not back to the opener.
    QCOMPARE(f.usableFocus(), f.nextFirst);
}

void TestQMTextPopupController::clicksBesideTheInputKeepItsFocus_data() {
    QTest::addColumn<QString>("where");
    // The two rows click the card outside its box at (10, 10), and the box near its top edge at
    // (160, 8).
    QTest::newRow("dimmed window") << QStringLiteral("dim");
    QTest::newRow("card's title") << QStringLiteral("title");
}

void TestQMTextPopupController::clicksBesideTheInputKeepItsFocus() {
    QFETCH(QString, where);
    CardFixture f;
    f.card->setTitle(QStringLiteral("Enter User Pin"));
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(f.present());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
    if (where == QLatin1String("dim")) {
        QTest::mouseClick(f.card, Qt::LeftButton, {}, QPoint(10, 10));
    } else {
        QTest::mouseClick(f.card->viewBackground(), Qt::LeftButton, {}, QPoint(160, 8));
    }
    // What is typed next still goes into the field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("34"));
    // "12" before the click and "34" after it both land in the field, giving "1234".
    QCOMPARE(f.card->textField()->text(), QStringLiteral("1234"));
    QVERIFY(f.card->textField()->hasFocus());
}

void TestQMTextPopupController::initTestCase() {
    Bundle::setMainBundlePath(QM_TEST_BUNDLE_DIR);
}

void TestQMTextPopupController::textFieldCardSizesAndPlace() {
    CardFixture f;
    f.card->setTitle("Enter User Pin");
    QVERIFY(f.present());
    // Expected numbers: the card covers the full 600x640 window; the 320x150 box has its centre at
    // y 230, which is 90 above the window centre of 320.
    QCOMPARE(f.card->geometry(), QRect(0, 0, 600, 640));
    QCOMPARE(f.card->viewBackground()->size(), QSize(320, 150));
    QCOMPARE(f.cardCentre().x(), 300 - 1); // QRect::center rounds down
    QVERIFY(qAbs(f.card->viewBackground()->geometry().y() + 75 - 230) <= 1);
    QCOMPARE(f.card->dimAlpha(), 1.0);
    // The field spans 290 = 320 - 2 * 15; the footer sits 76 above the box bottom, at 150 - 76 =
    // 74.
    QCOMPARE(f.card->textField()->geometry(), QRect(15, 60, 290, 32));
    QCOMPARE(f.card->footerLabel()->geometry(), QRect(15, 150 - 76, 290, 30));
    QCOMPARE(f.card->doneBtn()->text(), QMString::localized("sign.mobile.common.done"));
    QCOMPARE(f.card->cancelBtn()->text(), QMString::localized("sign.mobile.common.cancel"));
    // The button row: 310 wide, 44 high, at the bottom, Cancel left of Done.
    const QRect cancel = f.card->cancelBtn()->geometry();
    const QRect done = f.card->doneBtn()->geometry();
    QCOMPARE(cancel.width() + done.width(), 310);
    QCOMPARE(cancel.height(), 44);
    QVERIFY(cancel.x() < done.x());
    QVERIFY(f.card->textField()->hasFocus());
}

void TestQMTextPopupController::textViewCardSize() {
    CardFixture f;
    f.card->textPopupType = QMTextPopupType::TextView;
    f.card->textViewPlaceHolderLabel()->setText("Reason");
    QVERIFY(f.present());
    // The text-view card is 320x260, and the placeholder label sits at (5, 8) inside the view.
    QCOMPARE(f.card->viewBackground()->size(), QSize(320, 260));
    QCOMPARE(f.card->textView()->geometry(), QRect(15, 54, 290, 150));
    QCOMPARE(f.card->textViewPlaceHolderLabel()->pos(), QPoint(5, 8));
    QVERIFY(f.card->textView()->hasFocus());
}

void TestQMTextPopupController::footerGrowsCard_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("offset");
    // Each row gives the grown card height and the footer's y minus that height, e.g. one line:
    // 166 - 75 = 91.
    QTest::newRow("one line") << QString("Invalid PIN") << 166 << -75;
    QTest::newRow("two lines") << QString("The token refused the PIN because it has been entered "
                                          "wrongly too many times in a row")
                               << 184 << -86;
}

void TestQMTextPopupController::footerGrowsCard() {
    QFETCH(QString, message);
    QFETCH(int, height);
    QFETCH(int, offset);
    CardFixture f;
    QVERIFY(f.present());
    f.card->showFooterMsg(message);
    // The footer text is prefixed with "* " before it is shown.
    QCOMPARE(f.card->footerLabel()->text(), "* " + message);
    // The height animates, so it is polled for up to 3000 ms; cardHeight then matches the box
    // height.
    QTRY_COMPARE_WITH_TIMEOUT(f.card->viewBackground()->height(), height, 3000);
    QTRY_COMPARE(f.card->cardHeight(), qreal(height));
    QCOMPARE(f.card->viewBackground()->width(), 320);
    QCOMPARE(f.card->footerLabel()->y(), height + offset);
    QCOMPARE(f.card->footerOffset(), qreal(offset));
    // The card stays centred 90 points above the window's centre while it grows.
    QVERIFY(qAbs(f.card->viewBackground()->geometry().y() + height / 2.0 - 230) <= 1);
}

void TestQMTextPopupController::footerBeforePresentingBuildsCard() {
    QPointer<QMTextPopupController> card = new QMTextPopupController;
    // A footer message on a card that was never presented still builds the card and grows it to
    // the one-line height of 166.
    card->showFooterMsg("Invalid PIN");
    QCOMPARE(card->footerLabel()->text(), QString("* Invalid PIN"));
    QTRY_COMPARE_WITH_TIMEOUT(card->cardHeight(), 166.0, 3000);
    // Deleted here because the card was never presented or closed.
    delete card;
}

void TestQMTextPopupController::doneFollowsTrimmedText() {
    CardFixture f;
    QVERIFY(f.present());
    QLineEdit* field = f.card->textField();
    QVERIFY(!f.card->doneBtn()->isEnabled());
    // Done follows the trimmed text: "1" enables it, Backspace empties the field, "  \t " trims to
    // empty, and " x " enables it again.
    QTest::keyClicks(field, "1");
    QVERIFY(f.card->doneBtn()->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(!f.card->doneBtn()->isEnabled());
    QTest::keyClicks(field, "  \t ");
    QVERIFY(!f.card->doneBtn()->isEnabled());
    QTest::keyClicks(field, " x ");
    QVERIFY(f.card->doneBtn()->isEnabled());
}

void TestQMTextPopupController::doneEnabledWhenEmptyAllowed() {
    CardFixture f;
    // Allowing empty text keeps Done enabled from the start, even with only spaces typed.
    f.card->isTextFieldCanbeEmpty = true;
    QVERIFY(f.present());
    QVERIFY(f.card->doneBtn()->isEnabled());
    QTest::keyClicks(f.card->textField(), "  ");
    QVERIFY(f.card->doneBtn()->isEnabled());
}

void TestQMTextPopupController::ignoreDismissReportsAndStays() {
    CardFixture f;
    f.card->shouldIgnoreViewDismiss = true;
    f.card->textField()->setEchoMode(QLineEdit::Password);
    QStringList reported;
    f.card->didEndEditingWithText = [&reported](const QString& text) { reported << text; };
    QVERIFY(f.present());
    QTest::keyClicks(f.card->textField(), "123456");
    // With shouldIgnoreViewDismiss set, Done reports synchronously and leaves the card up, so a
    // second press reports again.
    QTest::mouseClick(f.card->doneBtn(), Qt::LeftButton);
    QCOMPARE(reported, QStringList{"123456"}); // at once
    QTest::mouseClick(f.card->doneBtn(), Qt::LeftButton);
    QCOMPARE(reported, (QStringList{"123456", "123456"}));
    // 400 ms is longer than the 0.25 s close animation, so a card still at full alpha after it has
    // truly stayed.
    QTest::qWait(400);
    QVERIFY(f.card);
    QVERIFY(f.card->isVisible());
    QCOMPARE(f.card->cardAlpha(), 1.0);

    // Cancel still animates out and reports.
    QStringList order;
    f.card->cancelBlock = [&order] { order << "cancelBlock"; };
    f.card->didCancelled = [&order] { order << "didCancelled"; };
    // Cancel is not affected by shouldIgnoreViewDismiss: it still animates out, then runs
    // cancelBlock before didCancelled.
    QTest::mouseClick(f.card->cancelBtn(), Qt::LeftButton);
    QVERIFY(order.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"cancelBlock", "didCancelled"}), 3000);
}

void TestQMTextPopupController::hiddenTextIsReportedAsASecret_data() {
    QTest::addColumn<QLineEdit::EchoMode>("echoMode");
    QTest::addColumn<bool>("takesSecret");      // didEndEditingWithSecret is set
    QTest::addColumn<bool>("ignoreDismiss");    // Done reports at once, the card stays
    QTest::addColumn<QStringList>("reported"); // "secret:..." or "text:..."
    // Rows cover Password and NoEcho, with and without a secret closure and with and without
    // staying, plus a shown field that reports plain text.
    QTest::newRow("hidden, closing") << QLineEdit::Password << true << false
                                     << QStringList{"secret:4711 a"};
    QTest::newRow("hidden, staying") << QLineEdit::Password << true << true
                                     << QStringList{"secret:4711 a"};
    QTest::newRow("no echo") << QLineEdit::NoEcho << true << true << QStringList{"secret:4711 a"};
    // A caller that wants no secret gets the text as before.
    QTest::newRow("hidden, text only") << QLineEdit::Password << false << true
                                       << QStringList{"text:4711 a"};
    QTest::newRow("shown") << QLineEdit::Normal << true << false << QStringList{"text:4711 a"};
}

void TestQMTextPopupController::hiddenTextIsReportedAsASecret() {
    QFETCH(QLineEdit::EchoMode, echoMode);
    QFETCH(bool, takesSecret);
    QFETCH(bool, ignoreDismiss);
    QFETCH(QStringList, reported);
    CardFixture f;
    f.card->shouldIgnoreViewDismiss = ignoreDismiss;
    f.card->textField()->setEchoMode(echoMode);
    QStringList got;
    f.card->didEndEditingWithText = [&got](const QString& text) { got << "text:" + text; };
    // The secret closure is set only in rows that take a secret; in the other rows only the text
    // closure can report.
    if (takesSecret) {
        f.card->didEndEditingWithSecret = [&got](const SecretText& text) {
            got << "secret:" + text.view().toString();
        };
    }
    QVERIFY(f.present());
    // The space in "4711 a" shows that the reported value is the text exactly as typed.
    QTest::keyClicks(f.card->textField(), "4711 a");
    QTest::keyClick(f.card->textField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(got, reported, 3000);
}

void TestQMTextPopupController::cancelClosesThenReportsInOrder() {
    CardFixture f;
    QStringList order;
    QList<bool> onScreenAtReport;
    QPointer<QMTextPopupController> card = f.card;
    f.card->cancelBlock = [&] {
        order << "cancelBlock";
        // Records whether the card was still visible when cancelBlock ran; the test expects false.
        onScreenAtReport << (card && card->isVisible());
    };
    f.card->didCancelled = [&] { order << "didCancelled"; };
    f.card->didEndEditingWithText = [&](const QString&) { order << "didEnd"; };
    QVERIFY(f.present());
    QTest::mouseClick(f.card->cancelBtn(), Qt::LeftButton);
    // A second press while it goes changes nothing.
    QTest::mouseClick(f.card->cancelBtn(), Qt::LeftButton);
    QVERIFY(order.isEmpty()); // nothing reports before the card has gone
    // The falling alpha shows the close animation has started before anything reports.
    QTRY_VERIFY(f.card && f.card->cardAlpha() < 1);
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"cancelBlock", "didCancelled"}), 3000);
    QCOMPARE(onScreenAtReport, QList<bool>{false});
    QTRY_VERIFY(!card); // it deletes itself once gone
    QCOMPARE(order.size(), 2);
}

void TestQMTextPopupController::doneClosesThenReports() {
    CardFixture f;
    QStringList order;
    f.card->cancelBlock = [&] { order << "cancelBlock"; };
    f.card->didEndEditingWithText = [&](const QString& text) { order << "didEnd:" + text; };
    QVERIFY(f.present());
    QTest::keyClicks(f.card->textField(), "label");
    // Done also runs cancelBlock, and it runs before didEndEditingWithText gets the text.
    QTest::mouseClick(f.card->doneBtn(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"cancelBlock", "didEnd:label"}), 3000);
}

void TestQMTextPopupController::returnActsAsDone() {
    CardFixture f;
    QStringList reported;
    f.card->didEndEditingWithText = [&](const QString& text) { reported << text; };
    QVERIFY(f.present());
    QTest::keyClicks(f.card->textField(), "   ");
    QVERIFY(!f.card->doneBtn()->isEnabled());
    // Unlike Done, Return reports whitespace-only text as typed, even though Done is disabled.
    QTest::keyClick(f.card->textField(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(reported, QStringList{"   "}, 3000);
}

void TestQMTextPopupController::returnOnEmptyFieldDoesNothing() {
    CardFixture f;
    bool reported = false;
    f.card->didEndEditingWithText = [&](const QString&) { reported = true; };
    QVERIFY(f.present());
    // With an empty field Return neither reports nor closes; the 400 ms wait covers a full close
    // animation.
    QTest::keyClick(f.card->textField(), Qt::Key_Return);
    QTest::qWait(400);
    QVERIFY(!reported);
    QVERIFY(f.card && f.card->isVisible());
}

void TestQMTextPopupController::escapeCancels() {
    CardFixture f;
    bool cancelled = false;
    f.card->didCancelled = [&] { cancelled = true; };
    QVERIFY(f.present());
    QTest::keyClick(f.card->textField(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(cancelled, 3000);
}

void TestQMTextPopupController::textViewLineLimit() {
    CardFixture f;
    f.card->textPopupType = QMTextPopupType::TextView;
    QVERIFY(f.present());
    QPlainTextEdit* view = f.card->textView();
    // Nine lines with the cursor at the end set up the 10-line limit checked next.
    view->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9");
    view->moveCursor(QTextCursor::End);
    QCOMPARE(QMTextPopupController::lineCount(view->toPlainText()), 9);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClicks(view, "10");
    QCOMPARE(QMTextPopupController::lineCount(view->toPlainText()), 10);
    // A further Return at ten lines is dropped, so the count stays 10 and no trailing break is
    // added.
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(QMTextPopupController::lineCount(view->toPlainText()), 10);
    QVERIFY(!view->toPlainText().endsWith('\n'));
    // Pasted text with line breaks is not limited.
    view->insertPlainText("\n11\n12");
    QCOMPARE(QMTextPopupController::lineCount(view->toPlainText()), 12);
    // Done and the placeholder follow the text.
    QVERIFY(f.card->doneBtn()->isEnabled());
    QVERIFY(f.card->textViewPlaceHolderLabel()->isHidden());
    // Clearing disables Done and shows the placeholder again.
    view->clear();
    QVERIFY(!f.card->doneBtn()->isEnabled());
    QVERIFY(!f.card->textViewPlaceHolderLabel()->isHidden());
}

void TestQMTextPopupController::shakeSequence() {
    QWidget window;
    window.resize(600, 640);
    window.show();
    QPointer<RecordingCard> card = new RecordingCard;
    card->present(&window);
    QTRY_COMPARE_WITH_TIMEOUT(card->cardScale(), 1.0, 3000);
    const QPoint rest = card->viewBackground()->pos();
    // The shake makes five steps of 4 points, alternating direction, and then returns the card to
    // the centre.
    card->shake();
    QTRY_COMPARE_WITH_TIMEOUT(card->directions.size(), 5, 3000);
    QTRY_COMPARE(card->cardTranslationX(), 0.0);
    QCOMPARE(card->directions, (QList<int>{1, -1, 1, -1, 1}));
    // Each step starts where the previous one left the card: +4, -4, +4, -4, +4, then centre.
    QCOMPARE(card->startPositions, (QList<qreal>{0, 4, -4, 4, -4}));
    QTest::qWait(100);
    QCOMPARE(card->directions.size(), 5);
    // After the shake the step counter is back to 0, the direction back to 1, and the box back at
    // its resting position.
    QCOMPARE(card->noOfShakes(), 0);
    QCOMPARE(card->direction(), 1);
    QCOMPARE(card->viewBackground()->pos(), rest);
    delete card.data();
}

void TestQMTextPopupController::keyboardMovesCard() {
    CardFixture f;
    QVERIFY(f.present());
    // A keyboard frame starting at y 340 moves the box up until topOffset reaches -165, putting
    // its centre at 320 - 165 = 155.
    f.card->keyboardWillShow(QRectF(0, 340, 600, 300));
    QTRY_COMPARE_WITH_TIMEOUT(f.card->topOffset(), -165.0, 3000);
    QVERIFY(qAbs(f.card->viewBackground()->geometry().y() + 75 - (320 - 165)) <= 1);
    // An event with no end frame leaves the offset where it is.
    f.card->keyboardWillShow(std::nullopt); // no end frame: stays
    QTest::qWait(50);
    QCOMPARE(f.card->topOffset(), -165.0);
    f.card->keyboardWillHide();
    // Hiding the keyboard returns to the resting offset of -90, which matches the centre at 230.
    QTRY_COMPARE_WITH_TIMEOUT(f.card->topOffset(), -90.0, 3000);
}

void TestQMTextPopupController::callerDismissRunsNoClosures() {
    CardFixture f;
    f.card->shouldIgnoreViewDismiss = true;
    bool called = false;
    f.card->cancelBlock = [&] { called = true; };
    f.card->didCancelled = [&] { called = true; };
    QVERIFY(f.present());
    QTest::keyClicks(f.card->textField(), "123456");
    QLineEdit* field = f.card->textField();
    // Without an argument, dismissCard acts at once: it clears the field, takes the card out of
    // the window immediately, deletes it later, and runs no closure.
    f.card->dismissCard();
    QCOMPARE(field->text(), QString()); // the PIN does not stay behind
    QVERIFY(f.window.findChildren<QMTextPopupController*>().isEmpty());
    QTRY_VERIFY(!f.card);
    QVERIFY(!called);
}

void TestQMTextPopupController::animatedCallerDismissFadesOut() {
    CardFixture f;
    f.card->shouldIgnoreViewDismiss = true;
    bool called = false;
    f.card->cancelBlock = [&] { called = true; };
    f.card->didEndEditingWithText = [&](const QString&) { called = true; };
    QVERIFY(f.present());
    QTest::keyClicks(f.card->textField(), "123456");
    // With true, the card first fades out, its alpha passing between 0 and 1, and is deleted only
    // afterwards; still no closure runs.
    f.card->dismissCard(true);
    QVERIFY(f.card->isVisible()); // still there: it fades out first
    QTRY_VERIFY(f.card && f.card->cardAlpha() > 0 && f.card->cardAlpha() < 1);
    QTRY_VERIFY(!f.card);
    QVERIFY(!called);
}

void TestQMTextPopupController::callerInputsReplaceTheBuiltOnes() {
    CardFixture f;
    QStringList reported;
    f.card->didEndEditingWithText = [&](const QString& text) { reported << text; };
    QVERIFY(f.present());
    QPointer<QLineEdit> built = f.card->textField();

    auto* mine = new QLineEdit;
    // Replacing the field while the card is up deletes the built field and places the new one in
    // the box with the same geometry.
    f.card->setTextField(mine);
    QCOMPARE(f.card->textField(), mine);
    QTRY_VERIFY(!built); // the card does not keep the one it no longer uses
    QCOMPARE(mine->parentWidget(), f.card->viewBackground());
    QVERIFY(mine->isVisible());
    QCOMPARE(mine->geometry(), QRect(15, 60, 290, 32));

    // The new field drives Done and Return as the built one did.
    QVERIFY(!f.card->doneBtn()->isEnabled());
    QTest::keyClicks(mine, "1");
    QVERIFY(f.card->doneBtn()->isEnabled());
    QTest::keyClick(mine, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(reported, QStringList{"1"}, 3000);
}

void TestQMTextPopupController::callerTextViewAndPlaceholder() {
    CardFixture f;
    f.card->textPopupType = QMTextPopupType::TextView;
    auto* label = new QLabel("Reason");
    auto* view = new QPlainTextEdit;
    // Set before the card is built: they take the built ones' places.
    f.card->setTextViewPlaceHolderLabel(label);
    f.card->setTextView(view);
    QVERIFY(f.present());
    QCOMPARE(f.card->textView(), view);
    QCOMPARE(f.card->textViewPlaceHolderLabel(), label);
    QCOMPARE(view->parentWidget(), f.card->viewBackground());
    QCOMPARE(view->geometry(), QRect(15, 54, 290, 150));
    QCOMPARE(label->parentWidget(), view->viewport());
    QCOMPARE(label->pos(), QPoint(5, 8));
    QVERIFY(label->isVisible());
    QTest::keyClicks(view, "x");
    QVERIFY(f.card->doneBtn()->isEnabled());
    QVERIFY(label->isHidden());

    // A second view while the card is up: the placeholder moves into it, the first one goes.
    QPointer<QPlainTextEdit> first = view;
    auto* second = new QPlainTextEdit;
    // Replacing the view deletes the first one, moves the placeholder into the new view's
    // viewport, and currentText then reads from the new view.
    f.card->setTextView(second);
    QTRY_VERIFY(!first);
    QCOMPARE(label->parentWidget(), second->viewport());
    QCOMPARE(second->geometry(), QRect(15, 54, 290, 150));
    QTest::keyClicks(second, "y");
    QCOMPARE(f.card->currentText(), QString("y"));

    // Null drops the caller's label; the next use builds a fresh one.
    QPointer<QLabel> caller = label;
    // Null deletes the caller's label, and the getter then builds a new one instead of returning
    // null.
    f.card->setTextViewPlaceHolderLabel(nullptr);
    QTRY_VERIFY(!caller);
    QVERIFY(f.card->textViewPlaceHolderLabel() != nullptr);
}

void TestQMTextPopupController::viewsGoWithTheCard_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("closed by Cancel") << "cancel";
    QTest::newRow("dismissed by the caller") << "dismiss";
    QTest::newRow("dismissed with animation") << "fade";
    QTest::newRow("deleted without being presented") << "delete";
}

// Every view the card made or was given, used or not, goes with it.
void TestQMTextPopupController::viewsGoWithTheCard() {
    // Rows end the card by Cancel, by dismissCard at once or animated, or by deleting it without
    // presenting it.
    QFETCH(QString, end);
    CardFixture f;
    auto* given = new QLabel("given");
    f.card->setTextViewPlaceHolderLabel(given);
    // The views are held as QPointers before the card ends, so each one reads null once it has
    // been deleted.
    const QList<QPointer<QWidget>> views{f.card->textField(),   f.card->textView(),
                                         f.card->footerLabel(), f.card->viewBackground(),
                                         f.card->doneBtn(),     given};
    if (end == "delete") {
        // Deleting directly must remove every view too, including those never shown.
        delete f.card.data();
    } else {
        QVERIFY(f.present());
        if (end == "cancel") {
            f.card->cancelBtnClicked();
        } else {
            f.card->dismissCard(end == "fade");
        }
    }
    QTRY_VERIFY(!f.card);
    for (const QPointer<QWidget>& view : views) {
        // The failure message names the class of any view still alive.
        QVERIFY2(!view, qPrintable(view ? view->metaObject()->className() : QString()));
    }
}

void TestQMTextPopupController::lineCounting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    // A trailing break adds no line, and a lone "\n" counts as one line.
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("one") << QString("a") << 1;
    QTest::newRow("trailing break") << QString("a\n") << 1;
    QTest::newRow("two") << QString("a\nb") << 2;
    QTest::newRow("blank line") << QString("\n") << 1;
}

void TestQMTextPopupController::lineCounting() {
    QFETCH(QString, text);
    QFETCH(int, lines);
    QCOMPARE(QMTextPopupController::lineCount(text), lines);
}

void TestQMTextPopupController::colorsFollowAppearanceSwitch_data() {
    QTest::addColumn<QMTextPopupType>("type");
    QTest::newRow("text field") << QMTextPopupType::TextField;
    QTest::newRow("text view") << QMTextPopupType::TextView;
}

void TestQMTextPopupController::colorsFollowAppearanceSwitch() {
    QFETCH(QMTextPopupType, type);
    // Dark and light palettes from the test helpers; the application's palette is saved so it can
    // be restored at the end.
    const QPalette dark = qmtest::darkAppearance();
    const QPalette light = qmtest::lightAppearance();
    const QPalette original = QApplication::palette();

    CardFixture f;
    f.card->textPopupType = type;
    f.card->setTitle(QStringLiteral("Enter User Pin"));
    QVERIFY(f.present());
    QWidget* input = type == QMTextPopupType::TextView ? static_cast<QWidget*>(f.card->textView())
                                                       : f.card->textField();
    // Switched while the card shows: the input keeps to the card's appearance, not the one
    // the card was built in.
    for (const auto& [palette, scheme] :
         {std::pair{dark, ColorScheme::Dark}, std::pair{light, ColorScheme::Light},
          std::pair{dark, ColorScheme::Dark}}) {
        // Each switch is processed before checking that the input's Base and Text colours and the
        // Done border resolve against the scheme just set.
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        QCOMPARE(input->palette().color(QPalette::Base),
                 Palette::screenBackgroundColor().resolved(scheme));
        QCOMPARE(input->palette().color(QPalette::Text),
                 Palette::primaryTextColor().resolved(scheme));
        QCOMPARE(f.card->doneBtn()->borderColor(), Palette::separatorLineColor().resolved(scheme));
    }
    // Restores the application palette so later cases run with the palette they started with.
    QApplication::setPalette(original);
}

// QTEST_MAIN creates the application object and runs the private slots in declared order.
QTEST_MAIN(TestQMTextPopupController)
#include "tst_QMTextPopupController.moc"
