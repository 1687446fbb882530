#pragma once

#include "SecretText.h"

#include <QClipboard>
#include <QObject>

#include <memory>

class QLineEdit;

// Keeps what is typed into a line edit that hides its text (echo mode Password or NoEcho) out
// of the line edit. Qt's line edit keeps its text where the program cannot overwrite it: in a
// string that is released unwiped as it grows and that clear() only shortens, in an undo
// history with one record per character typed or removed, and in the copies its signals hand
// out. So the field holds a stand-in for each character instead, a code point of the Private
// Use Area that says nothing of what was typed, and the characters themselves stay in a buffer
// of this object that is overwritten as soon as the field no longer holds their stand-in, and
// when the keeper goes. The field edits the stand-ins as it would edit the text (moving,
// selecting, deleting, an input method's replacements), so the text is always the field's
// stand-ins read through that buffer.
//
// It takes over what is typed (keys, an input method's commits) and pasted (the paste keys, the
// context menu's Paste, a middle click) before the field sees it, and refuses drops. Text a
// caller puts in with setText() or insert() is taken over as soon as the field has it; the
// caller's own string stays the caller's. A field that shows its text is left alone; one that
// starts to show it gets its text back. GUI thread only. It is the field's child and goes with
// it.
class HiddenTextKeeper : public QObject {
    Q_OBJECT
public:
    explicit HiddenTextKeeper(QLineEdit* field);
    ~HiddenTextKeeper() override;

    // The most a hidden field takes; characters beyond it are dropped.
    static constexpr qsizetype kMaxLength = 1024;

    // The field's text as the user gave it.
    SecretText text() const;
    // True when what text() gives is blank: empty, or spaces and tabs only.
    bool isBlank() const;
    // Empties the field and overwrites every character kept.
    void clear();
    // Whether the field's echo mode hides its text.
    bool hides() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr char16_t kFirstStandIn = 0xE000;
    static constexpr int kStandIns = 0xF8FF - 0xE000 + 1;

    char16_t unitFor(QChar shown) const;
    bool isKeptStandIn(QChar shown) const;
    // Stand-ins for `text`, as far as the field has room; their characters are kept from now on.
    QString standInsFor(QStringView text);
    // Keeps one character and gives its stand-in.
    QChar keep(char16_t unit);
    // Hands the field an event carrying stand-ins in place of what was typed.
    void deliver(QEvent* standIn);
    void paste(QClipboard::Mode mode);
    // After any change: takes over characters the field holds itself, gives the text back to a
    // field that shows it, and overwrites what the field no longer holds.
    void settle();
    void takeOver();
    void giveBack();
    void forgetUnused();
    void forgetAll();

    QLineEdit* m_field;
    std::unique_ptr<char16_t[]> m_units;
    std::unique_ptr<bool[]> m_kept;
    int m_nextStandIn = 0;
    bool m_holding = false; // the field holds stand-ins
    bool m_settling = false;
};
