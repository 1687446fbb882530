/*
 * Tests HiddenTextKeeper, which keeps the text typed into a password-mode line edit to itself and
 * leaves other characters of the same count in the field. Field builds a shown, focused window
 * holding an edit with a keeper and records every string the edit gives out through textChanged
 * and textEdited. Each row of the main test edits the field by keys, paste, the context menu, an
 * input method or program calls. It then checks the keeper's text and that no character the user
 * gave appears in what the field held, showed or signalled. Other tests cover Normal mode,
 * switching the echo mode both ways, drops and clear.
 */
#include "HiddenTextKeeper.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <functional>

namespace {

// A line edit with a keeper, focused in a shown window, as the PIN card has it.
struct Field {
    QWidget window;
    // The edit is a child of window and the keeper a child of edit, so both are deleted with
    // Field.
    QLineEdit* edit = new QLineEdit(&window);
    HiddenTextKeeper* keeper = new HiddenTextKeeper(edit);
    // Every text the field handed out through its signals.
    QStringList told;

    explicit Field(QLineEdit::EchoMode mode = QLineEdit::Password) {
        edit->setEchoMode(mode);
        // Both signals are recorded, so text given out by either one is caught by the check.
        QObject::connect(edit, &QLineEdit::textChanged, edit, [this](const QString& t) {
            told << t;
        });
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& t) {
            told << t;
        });
        window.resize(300, 60);
        edit->setGeometry(10, 10, 280, 32);
        window.show();
        QApplication::setActiveWindow(&window);
        // The main test checks hasFocus before editing, since key clicks and the context menu act
        // on the focused edit.
        edit->setFocus();
    }

    // The keeper's text is read through its view and turned into a QString only for comparison.
    QString text() const { return keeper->text().view().toString(); }
};

void type(QLineEdit* edit, const QString& keys) {
    QTest::keyClicks(edit, keys);
}

void inputMethodCommit(QLineEdit* edit, const QString& commit, int replaceFrom = 0,
                       int replaceLength = 0) {
    // A commit with an empty preedit acts as finished input-method text; replaceFrom and
    // replaceLength count from the cursor, so -1, 1 replaces the character before it.
    QInputMethodEvent event(QString(), {});
    event.setCommitString(commit, replaceFrom, replaceLength);
    QApplication::sendEvent(edit, &event);
}

void pasteFromContextMenu(QLineEdit* edit) {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        // The action is matched by the start of its translated text, since the label can carry
        // more after it, such as a shortcut.
        if (action->text().startsWith(QLineEdit::tr("&Paste"))) {
            paste = action;
        }
    }
    QVERIFY(paste);
    QVERIFY(paste->isEnabled());
    paste->trigger();
    menu->close();
}

using Edit = std::function<void(QLineEdit*)>;

} // namespace

// Edit must be a metatype to serve as a data column.
Q_DECLARE_METATYPE(Edit)

class TestHiddenTextKeeper : public QObject {
    Q_OBJECT
private slots:
    void editsKeepTheTextOutOfTheField_data();
    void editsKeepTheTextOutOfTheField();
    void fieldThatShowsItsTextKeepsIt();
    void switchingTheEchoModeMovesTheText();
    void dropsAreRefused();
    void clearEmptiesTheField();
};

void TestHiddenTextKeeper::editsKeepTheTextOutOfTheField_data() {
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("expected");
    // What the user typed or pasted: none of it may leave the keeper. The clipboard holds
    // "5678" in every row.
    QTest::addColumn<QString>("secret");
    QTest::newRow("typed") << Edit([](QLineEdit* e) { type(e, "4711"); }) << "4711" << "4711";
    QTest::newRow("typed with spaces and symbols")
        << Edit([](QLineEdit* e) { type(e, " a# "); }) << " a# " << "a#";
    QTest::newRow("corrected with backspace") << Edit([](QLineEdit* e) {
        type(e, "47119");
        QTest::keyClick(e, Qt::Key_Backspace);
    }) << "4711" << "47119";
    QTest::newRow("inserted in the middle, one deleted") << Edit([](QLineEdit* e) {
        type(e, "4711");
        QTest::keyClick(e, Qt::Key_Home);
        QTest::keyClick(e, Qt::Key_Right);
        type(e, "0");
        QTest::keyClick(e, Qt::Key_Delete);
    }) << "4011" << "47110";
    QTest::newRow("selected and typed over") << Edit([](QLineEdit* e) {
        type(e, "1234");
        QTest::keyClick(e, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(e, Qt::Key_Left, Qt::ShiftModifier);
        type(e, "9");
    }) << "129" << "12349";
    QTest::newRow("all selected and typed over") << Edit([](QLineEdit* e) {
        type(e, "1234");
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        type(e, "99");
    }) << "99" << "123499";
    // A hidden field's undo clears it; nothing comes back from its history.
    QTest::newRow("undone, then redone") << Edit([](QLineEdit* e) {
        type(e, "1234");
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(e, Qt::Key_Y, Qt::ControlModifier);
    }) << "" << "1234";
    QTest::newRow("pasted with the keys") << Edit([](QLineEdit* e) {
        type(e, "12");
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    }) << "125678" << "125678";
    QTest::newRow("pasted from the context menu") << Edit([](QLineEdit* e) {
        type(e, "12");
        pasteFromContextMenu(e);
    }) << "125678" << "125678";
    QTest::newRow("committed by an input method") << Edit([](QLineEdit* e) {
        type(e, "12");
        inputMethodCommit(e, "34");
        // Typing 12 and committing 34 gives 1234; replacing one character before the cursor with 9
        // gives 1239.
        inputMethodCommit(e, "9", -1, 1); // in place of the "4"
    }) << "1239" << "12349";
    // The program's own text is the program's to look after; the field takes it over.
    QTest::newRow("set by the program") << Edit([](QLineEdit* e) {
        type(e, "13");
        e->setText(QStringLiteral("2468"));
        type(e, "0");
    }) << "24680" << "130";
    QTest::newRow("inserted by the program") << Edit([](QLineEdit* e) {
        type(e, "12");
        QTest::keyClick(e, Qt::Key_Home);
        // With the cursor at Home, 34 goes before 12, giving 3412.
        e->insert(QStringLiteral("34"));
    }) << "3412" << "12";
    QTest::newRow("longer than it takes") << Edit([](QLineEdit* e) {
        // The clipboard holds kMaxLength sevens; after 12 only kMaxLength - 2 of them fit, and the
        // 3 typed afterwards is dropped.
        QApplication::clipboard()->setText(QString(HiddenTextKeeper::kMaxLength, u'7'));
        type(e, "12");
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        type(e, "3");
    }) << "12" + QString(HiddenTextKeeper::kMaxLength - 2, u'7') << "1237";
}

void TestHiddenTextKeeper::editsKeepTheTextOutOfTheField() {
    QFETCH(Edit, edit);
    QFETCH(QString, expected);
    QFETCH(QString, secret);
    // Set before each row, so the paste rows find 5678; the length row then replaces it with its
    // own text.
    QApplication::clipboard()->setText(QStringLiteral("5678"));
    Field field;
    QVERIFY(field.edit->hasFocus());

    edit(field.edit);

    QCOMPARE(field.text(), expected);
    // What the field holds, shows and handed out are stand-ins, never what the user gave.
    field.told << field.edit->text() << field.edit->displayText();
    for (const QString& told : std::as_const(field.told)) {
        for (QChar c : secret) {
            QVERIFY2(!told.contains(c), qPrintable(QStringLiteral("the field gave out: ") + told));
        }
    }
    // The field holds as many characters as the keeper, though not the same ones.
    QCOMPARE(field.edit->text().size(), expected.size());
    // Done's rule: blank is empty or spaces and tabs only.
    QCOMPARE(field.keeper->isBlank(), expected.trimmed().isEmpty());
}

void TestHiddenTextKeeper::fieldThatShowsItsTextKeepsIt() {
    Field field(QLineEdit::Normal);
    type(field.edit, "4711");
    // In Normal mode the field keeps the real text, the keeper mirrors it and paste works as
    // usual.
    QCOMPARE(field.edit->text(), QStringLiteral("4711"));
    QCOMPARE(field.text(), QStringLiteral("4711"));
    QTest::keyClick(field.edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field.edit->text(), QStringLiteral("4711") + QApplication::clipboard()->text());
}

void TestHiddenTextKeeper::switchingTheEchoModeMovesTheText() {
    Field field(QLineEdit::Normal);
    type(field.edit, "12");
    // The 12 typed while the text was shown goes into the keeper on the switch, the 34 joins it,
    // and neither appears in the field.
    field.edit->setEchoMode(QLineEdit::Password);
    type(field.edit, "34");
    QCOMPARE(field.text(), QStringLiteral("1234"));
    QVERIFY(!field.edit->text().contains(u'1'));
    QVERIFY(!field.edit->text().contains(u'3'));

    // Shown again, the field holds what it shows.
    field.edit->setEchoMode(QLineEdit::Normal);
    // End moves the cursor past the restored text so that 5 is appended.
    QTest::keyClick(field.edit, Qt::Key_End);
    QCOMPARE(field.edit->text(), QStringLiteral("1234"));
    type(field.edit, "5");
    QCOMPARE(field.edit->text(), QStringLiteral("12345"));
    QCOMPARE(field.text(), QStringLiteral("12345"));
}

void TestHiddenTextKeeper::dropsAreRefused() {
    Field field;
    type(field.edit, "12");
    QMimeData mime;
    mime.setText(QStringLiteral("999"));
    const QPoint at(20, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.edit, &enter);
    // The drag must be refused on entering, and a drop sent anyway must leave the text as it was.
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field.edit, &drop);
    QCOMPARE(field.text(), QStringLiteral("12"));
}

void TestHiddenTextKeeper::clearEmptiesTheField() {
    Field field;
    type(field.edit, "4711");
    // clear empties both the field and the keeper, and typing afterwards starts from nothing.
    field.keeper->clear();
    QVERIFY(field.edit->text().isEmpty());
    QVERIFY(field.keeper->text().isEmpty());
    type(field.edit, "8");
    QCOMPARE(field.text(), QStringLiteral("8"));
}

QTEST_MAIN(TestHiddenTextKeeper)
#include "tst_HiddenTextKeeper.moc"
