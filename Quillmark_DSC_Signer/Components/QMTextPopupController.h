#pragma once

#include "SecretText.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class HiddenTextKeeper;
class QEasingCurve;
class QLabel;
class QLineEdit;
class QMButton;
class QPlainTextEdit;
class TransformEffect;

// The kind of input the card shows.
enum class QMTextPopupType { TextField = 0, TextView = 1 };

// A small modal card for entering one piece of text (or a PIN): a title, a single-line field
// or a multi-line text view, a red footer line and a row of Cancel and Done. It covers the
// window it is presented over, dims it, springs into view, shakes on request and reports
// through closures. Return acts as Done (when the field allows it), Escape as Cancel.
//
// The card deletes itself once it has been dismissed (by finish() or dismissCard()); callers
// keep it in a QPointer. A field that hides its text (a PIN) holds only stand-ins for what is
// typed (HiddenTextKeeper); the text itself is overwritten when the card goes, and a caller
// that sets didEndEditingWithSecret gets it without any QString copy.
// It belongs to the screen it was presented from: when that screen goes (a new root replaced
// it), the card goes too, although it covers the whole window. It owns all its views.
class QMTextPopupController : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kTextPopup_width = 320;
    static constexpr qreal kLeftPadding = 20;
    static constexpr qreal kCardTopOffset = -90; // card centre above the window centre

    QMTextPopupController();
    ~QMTextPopupController() override;

    // Configuration before presenting.
    QMTextPopupType textPopupType = QMTextPopupType::TextField;
    bool isTextFieldCanbeEmpty = false;
    // When true, Done only reports the text; the caller closes the card with dismissCard().
    bool shouldIgnoreViewDismiss = false;
    std::function<void(const QString&)> didEndEditingWithText;
    // When set, Done on a field that hides its text reports here instead of
    // didEndEditingWithText, in a buffer that is overwritten once the call returns.
    std::function<void(const SecretText&)> didEndEditingWithSecret;
    std::function<void()> didCancelled;
    // Runs first whenever the card closes itself (Done or Cancel), after it is gone.
    std::function<void()> cancelBlock;

    void setTitle(const QString& title);
    QString title() const { return m_title; }

    // The inputs, built on first use (secure entry, placeholder: set them here).
    QLineEdit* textField();
    QPlainTextEdit* textView();
    QLabel* textViewPlaceHolderLabel();
    // A caller's own input or placeholder in place of the built one, which is deleted. The card
    // takes ownership and drives Done from it; styling is the caller's. Null drops the current
    // one, so that the next use builds a fresh one.
    void setTextField(QLineEdit* textField);
    void setTextView(QPlainTextEdit* textView);
    void setTextViewPlaceHolderLabel(QLabel* label);
    QLabel* footerLabel();
    QWidget* viewBackground();
    QWidget* alphaView() const { return m_alphaView; }
    QMButton* doneBtn() const { return m_doneBtn; }
    QMButton* cancelBtn() const { return m_cancelBtn; }

    // Covers the window of `over` and animates in on the next turn of the event loop.
    void present(QWidget* over);
    // The caller's dismissal: the card runs none of its closures. Animated, it fades out as it
    // does when it closes itself; otherwise it goes at once.
    void dismissCard(bool animated = false);

    // Shows "* " and the message in the footer and grows the card to fit it.
    virtual void showFooterMsg(const QString& message);
    // Five steps of 4 points right, left, right, left, right, then back to the centre.
    virtual void shake();
    virtual void shakeStep();
    virtual void cancelBtnClicked();
    virtual void doneBtnClicked();
    virtual void animateAppearance();
    virtual void finish(bool isDone);

    // Done and Return do nothing (Done shows disabled) until the user changes the input: for a
    // caller that has been given the text and must not be given it again unchanged (a PIN on
    // its way to the token, or one the token has just refused). releaseHeldText() lets the
    // text be sent again as it is.
    void holdTextUntilEdited();
    void releaseHeldText();
    bool isTextHeld() const { return m_textHeld; }

    // Moves the card clear of an on-screen keyboard (desktops seldom have one).
    void keyboardWillShow(std::optional<QRectF> endFrame);
    void keyboardWillHide();

    // State, for callers and checks.
    int noOfShakes() const { return m_noOfShakes; }
    int direction() const { return m_direction; }
    qreal cardHeight() const { return m_cardHeight; }
    qreal footerOffset() const { return m_footerOffset; }
    qreal topOffset() const { return m_topOffset; }
    qreal cardAlpha() const { return m_cardAlpha; }
    qreal dimAlpha() const { return m_dimAlpha; }
    qreal cardScale() const { return m_cardScale; }
    qreal cardTranslationX() const { return m_cardTranslationX; }
    // The current text of the input the card shows.
    QString currentText() const;
    // Lines as the platform counts them: a final line break opens no new line.
    static int lineCount(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureBuilt();
    void setUpViews();
    void setUpButtons();
    void layoutCard();
    void applyPresentation();
    void textFieldEdited();
    void textViewChanged();
    // Done by the trimming rule on the input's current text.
    void updateDone();
    bool inputIsEmpty() const;
    // Done reports a SecretText rather than a QString.
    bool reportsSecret() const;
    void connectKeyboard();
    void disconnectKeyboard();
    void animate(double seconds, const QEasingCurve& curve, std::function<void(qreal)> step,
                 std::function<void()> done);
    void paintCard();
    void paintDim();
    void clearInput();
    void applyColors();
    void nameForAssistiveTechnology();
    // The closing animation; `gone` runs once the card is off screen.
    void animateOut(std::function<void()> gone);
    void adoptTextField(QLineEdit* field);
    void adoptTextView(QPlainTextEdit* view);
    void adoptPlaceHolderLabel(QLabel* label);
    void placeInputs();
    QWidget* input() const;
    // Where keyboard focus goes once the card is closed.
    QWidget* focusAfterClosing() const;
    void handBackFocus();

    QString m_title;
    bool m_built = false;
    bool m_closing = false;
    bool m_returnKeyAutomatic = true;
    bool m_textHeld = false;
    int m_noOfShakes = 0;
    int m_direction = 1;
    qreal m_cardHeight = 150;
    qreal m_footerOffset = -76;
    qreal m_topOffset = kCardTopOffset;
    qreal m_cardAlpha = 0;
    qreal m_dimAlpha = 0;
    qreal m_cardScale = 1;
    qreal m_cardTranslationX = 0;

    QWidget* m_alphaView = nullptr;
    QWidget* m_viewBackground = nullptr;
    TransformEffect* m_cardEffect = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_footerLabel = nullptr;
    QLineEdit* m_textField = nullptr;
    HiddenTextKeeper* m_textKeeper = nullptr; // the field's child
    QPlainTextEdit* m_textView = nullptr;
    QLabel* m_placeHolderLabel = nullptr;
    QWidget* m_buttonRow = nullptr;
    QMButton* m_cancelBtn = nullptr;
    QMButton* m_doneBtn = nullptr;
    QPointer<QWidget> m_host;
    // The control that had keyboard focus when the card came (usually the one that opened it).
    QPointer<QWidget> m_opener;
    QMetaObject::Connection m_presenterGone;
    QList<QMetaObject::Connection> m_keyboardConnections;
};
