/*
 * A modal card over the presenting window asks for one line of text in a QLineEdit or free text in
 * a QPlainTextEdit, as textPopupType chooses. The controller becomes a full-window child of the
 * host: m_alphaView paints the dim layer and m_viewBackground is the card, both painted through
 * eventFilter, while a TransformEffect on the card carries the alpha, scale and shake offset that
 * animate() drives frame by frame. The views are built once by ensureBuilt, from present or
 * showFooterMsg, and inputs can be swapped in, the old one retired. finish and dismissCard run the
 * exit animation, report through the callbacks, clear the input and delete the controller; present
 * must run first, since it sets the host.
 */
#include "QMTextPopupController.h"

#include "Accessibility.h"
#include "HiddenTextKeeper.h"
#include "MainQueue.h"
#include "Palette.h"
#include "QMButton.h"
#include "QMFont.h"
#include "StringHelpers.h"
#include "Timing.h"
#include "TransformEffect.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QVariantAnimation>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr qreal kFieldHeight = 32;
constexpr qreal kTextViewHeight = 150;
constexpr qreal kButtonRowHeight = 44;
// Used both for the buttons' borders and for the outline painted round the input.
constexpr qreal kBorderWidth = 0.8;
// Applies only to line breaks typed in the text view.
constexpr int kMaxTextViewLines = 10;

// A spring with damping ratio 0.7 and initial velocity 0.9, over normalised time.
qreal springCurve(qreal t) {
    if (t >= 1) {
        return 1;
    }
    constexpr qreal zeta = 0.7;
    constexpr qreal omega = 9.0;
    constexpr qreal v0 = 0.9;
    // The damped frequency: 9 * sqrt(1 - 0.49), about 6.43.
    const qreal omegaD = omega * std::sqrt(1 - zeta * zeta);
    const qreal decay = std::exp(-zeta * omega * t);
    return 1 -
           decay * (std::cos(omegaD * t) + ((zeta * omega - v0) / omegaD) * std::sin(omegaD * t));
}

// Empty once spaces and tabs are trimmed from both ends.
bool isBlank(QStringView text) {
    // An empty text counts as blank; a line break does not, so "\n" is not blank.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

// Takes a view out of service: it reports nothing more, keeps no text, and goes.
void retire(QWidget* view, QObject* owner) {
    if (!view) {
        return;
    }
    // The filter and connections go first, so clearing the text cannot call back into the owner
    // through textChanged.
    view->removeEventFilter(owner);
    QObject::disconnect(view, nullptr, owner, nullptr);
    if (auto* field = qobject_cast<QLineEdit*>(view)) {
        field->clear();
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(view)) {
        text->clear();
    }
    view->hide();
    // Deletion is deferred to the event loop, so the pointer stays usable for the rest of the
    // current call.
    view->deleteLater();
}

// Labels draw with WindowText and inputs with Text, so both roles are set.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void setInputColors(QWidget* input) {
    QPalette palette = input->palette();
    palette.setColor(QPalette::Base, Palette::screenBackgroundColor().current());
    palette.setColor(QPalette::Text, Palette::primaryTextColor().current());
    palette.setColor(QPalette::Highlight, Palette::accentTintColor().current());
    input->setPalette(palette);
}

} // namespace

QMTextPopupController::QMTextPopupController()
    : m_alphaView(new QWidget(this))
    , m_doneBtn(new QMButton(this)) {
    // The controller itself paints nothing; the dim layer and the card are its only visible parts.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // A click on the dimmed window must leave the focus in the card's input, or what is typed
    // next goes nowhere; the card takes focus only when asked (while it comes).
    setFocusPolicy(Qt::NoFocus);
    // The card is a dialog over the window, named by its title.
    Accessibility::setRole(this, QAccessible::Dialog);
    // Stays hidden until present.
    hide();
}

QMTextPopupController::~QMTextPopupController() {
    // The keyboard connections and any typed text do not outlive the card.
    disconnectKeyboard();
    clearInput();
}

void QMTextPopupController::setTitle(const QString& title) {
    m_title = title;
    if (m_titleLabel) {
        m_titleLabel->setText(title);
    }
    nameForAssistiveTechnology();
}

void QMTextPopupController::nameForAssistiveTechnology() {
    // The title says what to type, so it names the input as well as the card.
    setAccessibleName(m_title);
    // An input that does not exist yet is named when it is adopted, since adoption calls this
    // again.
    for (QWidget* input : {static_cast<QWidget*>(m_textField), static_cast<QWidget*>(m_textView)}) {
        if (input) {
            input->setAccessibleName(m_title);
        }
    }
}

QWidget* QMTextPopupController::viewBackground() {
    if (!m_viewBackground) {
        // Every view is the card's from the start, so whatever is never shown goes with it.
        m_viewBackground = new QWidget(this);
        m_viewBackground->hide();
        m_viewBackground->setAttribute(Qt::WA_NoSystemBackground);
        m_viewBackground->installEventFilter(this);
        // The effect starts at the current card alpha, so a card built before its appearance
        // animation is drawn invisible.
        m_cardEffect = new TransformEffect(m_viewBackground);
        m_cardEffect->setOpacity(m_cardAlpha);
        m_viewBackground->setGraphicsEffect(m_cardEffect);
    }
    return m_viewBackground;
}

QLabel* QMTextPopupController::footerLabel() {
    if (!m_footerLabel) {
        m_footerLabel = new QLabel(viewBackground());
        setTextColor(m_footerLabel, Palette::errorRedColor().current());
        m_footerLabel->setWordWrap(true);
        m_footerLabel->setFont(QMFont::systemFont(12));
        m_footerLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_footerLabel->setTextFormat(Qt::PlainText);
        // A failed PIN's message must be spoken as it appears, wherever the focus is.
        Accessibility::setNotice(m_footerLabel);
    }
    return m_footerLabel;
}

QLineEdit* QMTextPopupController::textField() {
    if (!m_textField) {
        // Parented to the controller, not the card, until placeInputs moves it into the card once
        // built.
        auto* field = new QLineEdit(this);
        field->setFont(QMFont::preferredFont(QMFont::TextStyle::Callout));
        field->setFrame(false);
        field->setTextMargins(5, 0, 0, 0);
        setInputColors(field);
        field->setAutoFillBackground(true);
        adoptTextField(field);
    }
    return m_textField;
}

void QMTextPopupController::adoptTextField(QLineEdit* field) {
    // The field may take a PIN: what is typed must not reach assistive technology in the clear,
    // nor stay in memory once the card is done with it.
    Accessibility::maskHiddenText();
    m_textField = field;
    // The keeper is the field's child, so it is deleted along with the field; setTextField relies
    // on this when it drops its pointer before retiring the field.
    m_textKeeper = new HiddenTextKeeper(field);
    connect(field, &QLineEdit::textEdited, this, &QMTextPopupController::textFieldEdited);
    connect(field, &QLineEdit::returnPressed, this, [this] {
        // The return key is enabled automatically only while there is text.
        if (m_returnKeyAutomatic && m_textField->text().isEmpty()) {
            return;
        }
        finish(true);
    });
    nameForAssistiveTechnology();
    // Puts the new field into the card when it is built, hidden on the controller otherwise.
    placeInputs();
}

void QMTextPopupController::setTextField(QLineEdit* textField) {
    if (textField == m_textField) {
        return;
    }
    m_textKeeper = nullptr; // goes with its field
    retire(std::exchange(m_textField, nullptr), this);
    if (textField) {
        adoptTextField(textField);
    }
}

QPlainTextEdit* QMTextPopupController::textView() {
    if (!m_textView) {
        auto* view = new QPlainTextEdit(this);
        view->setFont(QMFont::preferredFont(QMFont::TextStyle::Callout));
        view->setFrameShape(QFrame::NoFrame);
        // Tab moves the focus instead of typing a tab, so focusNextPrevChild can cycle through the
        // card.
        view->setTabChangesFocus(true);
        setInputColors(view);
        adoptTextView(view);
    }
    return m_textView;
}

void QMTextPopupController::adoptTextView(QPlainTextEdit* view) {
    m_textView = view;
    // The filter handles the line limit and Escape for the text view.
    view->installEventFilter(this);
    connect(view, &QPlainTextEdit::textChanged, this, &QMTextPopupController::textViewChanged);
    nameForAssistiveTechnology();
    placeInputs();
}

void QMTextPopupController::setTextView(QPlainTextEdit* textView) {
    if (textView == m_textView) {
        return;
    }
    // The placeholder lives inside the view it labels; it moves on to the new one.
    if (m_placeHolderLabel) {
        // Without this, deleting the old view would delete the placeholder in its viewport too;
        // adoptTextView then moves it into the new view's viewport, since its parent no longer
        // matches.
        m_placeHolderLabel->setParent(this);
    }
    retire(std::exchange(m_textView, nullptr), this);
    if (textView) {
        adoptTextView(textView);
    }
}

QLabel* QMTextPopupController::textViewPlaceHolderLabel() {
    if (!m_placeHolderLabel) {
        auto* label = new QLabel(this);
        label->setFont(QMFont::preferredFont(QMFont::TextStyle::Callout));
        setTextColor(label, Palette::secondaryTextColor().current());
        label->setWordWrap(true);
        adoptPlaceHolderLabel(label);
    }
    return m_placeHolderLabel;
}

void QMTextPopupController::adoptPlaceHolderLabel(QLabel* label) {
    m_placeHolderLabel = label;
    // Clicks on the placeholder reach the text view under it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeInputs();
}

void QMTextPopupController::setTextViewPlaceHolderLabel(QLabel* label) {
    if (label == m_placeHolderLabel) {
        return;
    }
    retire(std::exchange(m_placeHolderLabel, nullptr), this);
    if (label) {
        adoptPlaceHolderLabel(label);
    }
}

void QMTextPopupController::placeInputs() {
    // Until the card is built, and for the kind it does not show, an input waits hidden.
    const bool showsField = m_built && textPopupType == QMTextPopupType::TextField;
    const bool showsView = m_built && textPopupType == QMTextPopupType::TextView;
    auto place = [](QWidget* view, QWidget* parent, bool shown) {
        if (view->parentWidget() != parent) {
            view->setParent(parent);
        }
        view->setVisible(shown);
    };
    if (m_textField) {
        place(m_textField, showsField ? m_viewBackground : this, showsField);
    }
    if (m_textView) {
        place(m_textView, showsView ? m_viewBackground : this, showsView);
    }
    if (m_placeHolderLabel) {
        // The placeholder lives in the text view's viewport only while a text view is shown; its
        // geometry is reset only when it changes parent.
        QWidget* home = showsView && m_textView ? m_textView->viewport() : this;
        if (m_placeHolderLabel->parentWidget() != home) {
            // Shown only while the text view is empty.
            place(m_placeHolderLabel, home, home != this && m_textView->toPlainText().isEmpty());
            if (home != this) {
                // Placed near the top left of the viewport, then resized to fit its text.
                m_placeHolderLabel->setGeometry(5, 8, 280, 50);
                m_placeHolderLabel->adjustSize();
            }
        }
    }
    // placeInputs also runs inside setUpViews, before setUpButtons has made the button row that
    // layoutCard positions; the row check keeps layout out of that window.
    if (m_built && m_buttonRow) {
        layoutCard();
    }
}

// For a field the keeper's text is preferred, since the field itself may not show the typed
// characters while it hides them.
QString QMTextPopupController::currentText() const {
    if (textPopupType == QMTextPopupType::TextView) {
        return m_textView ? m_textView->toPlainText() : QString();
    }
    if (m_textKeeper) {
        return m_textKeeper->text().view().toString();
    }
    return m_textField ? m_textField->text() : QString();
}

bool QMTextPopupController::inputIsEmpty() const {
    if (textPopupType == QMTextPopupType::TextView) {
        // A text view that does not exist counts as empty.
        return !m_textView || m_textView->document()->isEmpty();
    }
    // The field holds one stand-in per character while it hides its text.
    return !m_textField || m_textField->text().isEmpty();
}

bool QMTextPopupController::reportsSecret() const {
    // The secret path needs a secret callback, a field-type card, a keeper and a keeper that is
    // hiding; otherwise the plain text callback is used.
    return didEndEditingWithSecret && textPopupType == QMTextPopupType::TextField &&
           m_textKeeper && m_textKeeper->hides();
}

// Example: "a\nb" and "a\nb\n" both count 2 lines, "\n" counts 1 and the empty text 0.
int QMTextPopupController::lineCount(const QString& text) {
    if (text.isEmpty()) {
        return 0;
    }
    const int breaks = int(text.count(u'\n'));
    return text.endsWith(u'\n') ? breaks : breaks + 1;
}

// ---- building ----------------------------------------------------------------------------

void QMTextPopupController::ensureBuilt() {
    if (m_built) {
        return;
    }
    // Set before building, so placeInputs inside setUpViews already moves the inputs into the
    // card.
    m_built = true;
    setUpViews();
    setUpButtons();
    applyColors();
    layoutCard();
}

void QMTextPopupController::applyColors() {
    // Runs again whenever the appearance switches between light and dark.
    for (QWidget* input : {static_cast<QWidget*>(m_textField), static_cast<QWidget*>(m_textView)}) {
        if (input) {
            setInputColors(input);
        }
    }
    if (m_titleLabel) {
        setTextColor(m_titleLabel, Palette::primaryTextColor().current());
    }
    if (m_placeHolderLabel) {
        setTextColor(m_placeHolderLabel, Palette::secondaryTextColor().current());
    }
    m_doneBtn->setDisabledTitleColor(Palette::secondaryTextColor().current());
    for (QMButton* button : {m_cancelBtn, m_doneBtn}) {
        if (button) {
            button->setBorder(kBorderWidth, Palette::separatorLineColor().current());
        }
    }
}

void QMTextPopupController::setUpViews() {
    m_alphaView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_alphaView->setAttribute(Qt::WA_NoSystemBackground);
    m_alphaView->installEventFilter(this);
    // The dim layer covers the whole controller and lets clicks through to it.
    m_alphaView->setGeometry(rect());

    QWidget* card = viewBackground();
    card->show();
    // A text view gets a 260-high card and a field a 150-high one; the footer offset -76 puts the
    // footer's top 76 above the bottom, at 74 in a field card.
    m_cardHeight = textPopupType == QMTextPopupType::TextView ? 260 : 150;
    m_footerOffset = -76;
    m_topOffset = kCardTopOffset;

    m_titleLabel = new QLabel(m_title, card);
    m_titleLabel->setFont(QMFont::preferredFont(QMFont::TextStyle::Headline));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setWordWrap(true);

    footerLabel();
    if (textPopupType == QMTextPopupType::TextView) {
        textView();
        textViewPlaceHolderLabel();
    } else {
        textField();
    }
    placeInputs();
    connectKeyboard();
}

void QMTextPopupController::setUpButtons() {
    QWidget* card = viewBackground();
    // Created without a parent; adding it to the row's layout below reparents it into the row. The
    // done button exists from the constructor.
    m_cancelBtn = new QMButton(QMString::localized("sign.mobile.common.cancel"));
    m_cancelBtn->setFont(QMFont::preferredFont(QMFont::TextStyle::Body));
    m_doneBtn->setText(QMString::localized("sign.mobile.common.done"));
    m_doneBtn->setFont(QMFont::preferredFont(QMFont::TextStyle::Headline));
    for (QMButton* button : {m_cancelBtn, m_doneBtn}) {
        button->setBackgroundColor(Qt::transparent);
        button->setTitleColor(Palette::primaryBlueColor().current());
        button->setAutoDefault(false);
        // With Ignored size policies the equal stretch factors split the row into two equal
        // halves.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &QMTextPopupController::cancelBtnClicked);
    connect(m_doneBtn, &QAbstractButton::clicked, this, &QMTextPopupController::doneBtnClicked);

    m_buttonRow = new QWidget(card);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_cancelBtn, 1);
    row->addWidget(m_doneBtn, 1);
}

void QMTextPopupController::layoutCard() {
    if (!m_built) {
        return;
    }
    m_alphaView->setGeometry(rect());
    const int cardWidth = int(kTextPopup_width);
    const int cardHeight = qRound(m_cardHeight);
    const qreal centreX = width() / 2.0;
    // The card is centred in the controller, then moved vertically by m_topOffset, which the
    // keyboard animations change.
    const qreal centreY = height() / 2.0 + m_topOffset;
    m_viewBackground->setGeometry(qRound(centreX - cardWidth / 2.0),
                                  qRound(centreY - cardHeight / 2.0), cardWidth, cardHeight);

    m_titleLabel->setGeometry(int(kLeftPadding), 16, cardWidth - 2 * int(kLeftPadding), 24);
    // Shrink the title's font until it fits its line.
    QFont titleFont = QMFont::preferredFont(QMFont::TextStyle::Headline);
    // Starts from the headline size and shrinks 1 pixel at a time until the wrapped title fits its
    // 24-pixel line, never going below 10 pixels; a title still too tall at 10 stays at 10.
    while (
        titleFont.pixelSize() > 10 &&
        QFontMetricsF(titleFont)
                .boundingRect(QRectF(0, 0, m_titleLabel->width(), 1000), Qt::TextWordWrap, m_title)
                .height() > 24) {
        titleFont.setPixelSize(titleFont.pixelSize() - 1);
    }
    m_titleLabel->setFont(titleFont);

    const int innerWidth = cardWidth - 30;
    // Example: a 150-high card with offset -76 places the 30-high footer at y 74, with a 15-pixel
    // margin each side.
    m_footerLabel->setGeometry((cardWidth - innerWidth) / 2, qRound(cardHeight + m_footerOffset),
                               innerWidth, 30);
    if (textPopupType == QMTextPopupType::TextView) {
        // The text view spans y 54 to 204; in a 260-high card the button row then spans 216 to
        // 260.
        textView()->setGeometry(15, 54, innerWidth, int(kTextViewHeight));
    } else {
        textField()->setGeometry(15, 60, innerWidth, int(kFieldHeight));
    }
    const int rowWidth = cardWidth - 10;
    // The row sits on the card's bottom edge, 44 high, with a 5-pixel margin each side; in a
    // 150-high field card it spans 106 to 150, below the field at 60 to 92.
    m_buttonRow->setGeometry((cardWidth - rowWidth) / 2, cardHeight - int(kButtonRowHeight),
                             rowWidth, int(kButtonRowHeight));
    m_viewBackground->update();
}

void QMTextPopupController::applyPresentation() {
    // Before the card exists the values only wait in the members; the effect picks up the alpha
    // when it is created.
    if (m_cardEffect) {
        m_cardEffect->setOpacity(m_cardAlpha);
        m_cardEffect->setScale(m_cardScale);
        m_cardEffect->setTranslation(QPointF(m_cardTranslationX, 0));
    }
    // The dim layer repaints each frame, reading m_dimAlpha in paintDim.
    m_alphaView->update();
}

// ---- presenting and closing --------------------------------------------------------------

void QMTextPopupController::present(QWidget* over) {
    if (!over) {
        return;
    }
    QWidget* host = over->window();
    m_host = host;
    // The card covers the whole window, but it is the presenting screen's: when a new root
    // replaces that screen, the card must not stay behind over the new one.
    disconnect(m_presenterGone);
    m_presenterGone = connect(over, &QObject::destroyed, this, [this] {
        disconnectKeyboard();
        clearInput();
        handBackFocus();
        hide();
        if (m_host) {
            m_host->removeEventFilter(this);
        }
        // It stays the window's child until it goes, so that a window closing meanwhile
        // still takes it along.
        deleteLater();
    });
    // The opener is taken from the window's focus before the card takes it; focus already inside
    // the card, as on a second present, keeps the earlier opener, and no focus at all stores null.
    if (QWidget* focus = host->focusWidget(); focus != this && !isAncestorOf(focus)) {
        m_opener = focus;
    }
    setParent(host);
    // The host's resizes reach eventFilter, which resizes the controller and lays out the card
    // again.
    host->installEventFilter(this);
    setGeometry(host->rect());
    ensureBuilt();
    layoutCard();
    setVisible(true);
    raise();
    // The focus leaves the window's own widgets at once, so keys reach keyPressEvent until the
    // input takes the focus after the appearance animation.
    setFocus(Qt::OtherFocusReason);
    // With a zero delay the animation starts on a later turn of the event loop, after the show and
    // geometry above have been handled.
    performBlockAfterDelay(this, 0, [this] { animateAppearance(); });
}

void QMTextPopupController::animateAppearance() {
    ensureBuilt();
    m_returnKeyAutomatic = !isTextFieldCanbeEmpty;
    // The done button is judged by emptiness here, not by blankness as in updateDone, so text of
    // only spaces enables it until the next edit.
    m_doneBtn->setEnabled(!m_textHeld && (!inputIsEmpty() || isTextFieldCanbeEmpty));
    // The card grows in from scale 1.1 and alpha 0 to alpha 1 at scale 0.99 in 0.2 s, then the
    // input takes the focus and the card settles to scale 1 in 0.05 s.
    m_cardScale = 1.1;
    m_cardAlpha = 0;
    applyPresentation();
    animate(
        0.2, Timing::easeIn(),
        [this, dim0 = m_dimAlpha](qreal t) {
            m_cardAlpha = t;
            // The dim rises from wherever it stands to 1; from 0 it goes straight up to 1.
            m_dimAlpha = dim0 + (1 - dim0) * t;
            m_cardScale = 1.1 + (0.99 - 1.1) * t;
        },
        [this] {
            if (textPopupType == QMTextPopupType::TextView) {
                m_textView->setFocus(Qt::OtherFocusReason);
            } else {
                m_textField->setFocus(Qt::OtherFocusReason);
            }
            m_dimAlpha = 1;
            applyPresentation();
            animate(
                0.05, Timing::easeIn(),
                [this, scale0 = m_cardScale](qreal t) { m_cardScale = scale0 + (1 - scale0) * t; },
                [this] {
                    m_dimAlpha = 1;
                    applyPresentation();
                });
        });
}

void QMTextPopupController::cancelBtnClicked() {
    finish(false);
}

void QMTextPopupController::doneBtnClicked() {
    finish(true);
}

void QMTextPopupController::finish(bool isDone) {
    // A held text refuses done only; cancel still closes the card.
    if (isDone && m_textHeld) {
        return;
    }
    // With shouldIgnoreViewDismiss, done reports and the card stays up; m_closing is not set, so
    // each later done press reports again.
    if (shouldIgnoreViewDismiss && isDone) {
        if (reportsSecret()) {
            didEndEditingWithSecret(m_textKeeper->text());
        } else if (didEndEditingWithText) {
            didEndEditingWithText(currentText());
        }
        return;
    }
    // A second press while the card is already going would report twice.
    if (m_closing) {
        return;
    }
    m_closing = true;
    disconnectKeyboard();
    animateOut([this, isDone] {
        // The results are taken after the exit animation and before clearInput, so the callbacks
        // still get what was typed.
        const bool secret = isDone && reportsSecret();
        const SecretText secretText = secret ? m_textKeeper->text() : SecretText();
        const QString text = isDone && !secret ? currentText() : QString();
        if (m_host) {
            m_host->removeEventFilter(this);
        }
        // The card leaves the host before any callback runs, so a callback that presents another
        // card finds the window free.
        setParent(nullptr);
        // The dismissal has completed: report, then go.
        if (cancelBlock) {
            cancelBlock();
        }
        if (isDone) {
            if (secret) {
                didEndEditingWithSecret(secretText);
            } else if (didEndEditingWithText) {
                didEndEditingWithText(text);
            }
        } else if (didCancelled) {
            didCancelled();
        }
        // The input is cleared only after reporting; the secret was copied out beforehand.
        clearInput();
        deleteLater();
    });
}

void QMTextPopupController::animateOut(std::function<void()> gone) {
    // In 0.2 s the card fades to 0, the dim falls to 0.2 and the scale goes to 1.1; then in 0.05 s
    // the dim falls to 0 and the scale returns to 1.
    animate(
        0.2, Timing::easeOut(),
        [this, alpha0 = m_cardAlpha, dim0 = m_dimAlpha, scale0 = m_cardScale](qreal t) {
            m_cardAlpha = alpha0 * (1 - t);
            m_dimAlpha = dim0 + (0.2 - dim0) * t;
            m_cardScale = scale0 + (1.1 - scale0) * t;
        },
        [this, gone = std::move(gone)] {
            animate(
                0.05, Timing::easeOut(),
                [this, dim0 = m_dimAlpha, scale0 = m_cardScale](qreal t) {
                    m_cardAlpha = 0;
                    m_dimAlpha = dim0 * (1 - t);
                    m_cardScale = scale0 + (1 - scale0) * t;
                },
                [this, gone] {
                    // The focus is handed back while the card is still visible, before the hide
                    // below could strand it in a hidden view.
                    handBackFocus();
                    m_viewBackground->hide();
                    setVisible(false);
                    gone();
                });
        });
}

void QMTextPopupController::dismissCard(bool animated) {
    // The animated path runs the exit animation and then comes back here without animation;
    // m_closing keeps a second animated call from starting another.
    if (animated) {
        if (m_closing) {
            return;
        }
        m_closing = true;
        disconnectKeyboard();
        animateOut([this] { dismissCard(false); });
        return;
    }
    disconnectKeyboard();
    clearInput();
    handBackFocus();
    setVisible(false);
    if (m_host) {
        m_host->removeEventFilter(this);
    }
    setParent(nullptr);
    deleteLater();
}

QWidget* QMTextPopupController::focusAfterClosing() const {
    QWidget* opener = m_opener;
    // The opener is reused only if it is still visible, enabled and in the same window as the
    // card.
    if (opener && opener->isVisible() && opener->isEnabled() && opener->window() == window()) {
        return opener;
    }
    // The opener's screen has gone or another covers it: the first control of what shows in
    // its place (a screen pushed over it, with its bar; a new root of the window).
    QWidget* area = opener ? opener->parentWidget() : m_host.data();
    for (; area; area = area->parentWidget()) {
        if (!area->isVisible()) {
            continue;
        }
        for (QWidget* next = area->nextInFocusChain(); next && next != area;
             next = next->nextInFocusChain()) {
            if (next != this && !isAncestorOf(next) && area->isAncestorOf(next) &&
                (next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisible()) {
                return next;
            }
        }
    }
    return nullptr;
}

void QMTextPopupController::handBackFocus() {
    // Hiding the card with the focus inside it would leave the focus on one of its hidden
    // views, where keys do nothing and a screen reader has nothing to say.
    QWidget* focus = m_host ? m_host->focusWidget() : nullptr;
    // Focus that already lies outside the card, or no focus at all, is left where it is.
    if (!focus || (focus != this && !isAncestorOf(focus))) {
        return;
    }
    if (QWidget* next = focusAfterClosing()) {
        next->setFocus(Qt::OtherFocusReason);
    } else {
        focus->clearFocus();
    }
}

void QMTextPopupController::clearInput() {
    // When a keeper exists it does the clearing; otherwise the field is cleared directly.
    if (m_textKeeper) {
        m_textKeeper->clear();
    } else if (m_textField) {
        m_textField->clear();
    }
    if (m_textView) {
        m_textView->clear();
    }
}

void QMTextPopupController::animate(double seconds, const QEasingCurve& curve,
                                    std::function<void(qreal)> step, std::function<void()> done) {
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Durations are whole milliseconds of at least 1, so 0.05 s runs for 50 ms.
    animation->setDuration(qMax(1, qRound(seconds * 1000)));
    animation->setEasingCurve(curve);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, step](const QVariant& value) {
        step(value.toReal());
        applyPresentation();
    });
    // The last step is forced to 1.0, so each animation ends exactly on its target whatever value
    // the easing last produced; the animation belongs to the controller and deletes itself once
    // stopped.
    connect(animation, &QVariantAnimation::finished, this, [this, step, done] {
        step(1.0);
        applyPresentation();
        done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- text --------------------------------------------------------------------------------

void QMTextPopupController::updateDone() {
    bool blank = true;
    if (textPopupType == QMTextPopupType::TextView) {
        // The field's blankness comes from the keeper's own test when there is one, since the
        // field may not show the real characters.
        blank = !m_textView || isBlank(m_textView->toPlainText());
    } else if (m_textKeeper) {
        blank = m_textKeeper->isBlank();
    } else if (m_textField) {
        blank = isBlank(m_textField->text());
    }
    // Example: "  " with empty text not allowed disables done; with empty text allowed, done is
    // enabled whatever the text, unless it is held.
    m_doneBtn->setEnabled(!m_textHeld && (isTextFieldCanbeEmpty || !blank));
}

void QMTextPopupController::holdTextUntilEdited() {
    m_textHeld = true;
    // The hold is lifted by the next edit: for the field, textEdited comes only from the user,
    // while the text view's textChanged also comes from changes made in code.
    m_doneBtn->setEnabled(false);
}

void QMTextPopupController::releaseHeldText() {
    // The done button is recomputed only when a hold was actually lifted.
    if (std::exchange(m_textHeld, false)) {
        updateDone();
    }
}

void QMTextPopupController::textFieldEdited() {
    m_textHeld = false;
    updateDone();
}

void QMTextPopupController::textViewChanged() {
    m_textHeld = false;
    updateDone();
    // The placeholder is hidden exactly when done is enabled; this call also creates a placeholder
    // when none exists yet.
    textViewPlaceHolderLabel()->setHidden(m_doneBtn->isEnabled());
}

// ---- footer and shake --------------------------------------------------------------------

void QMTextPopupController::showFooterMsg(const QString& message) {
    ensureBuilt();
    QLabel* footer = footerLabel();
    // Building first ensures the card and footer exist, even when no card was presented yet.
    footer->setText(QStringLiteral("* ") + message);
    Accessibility::announce(footer);
    const QFontMetricsF metrics(footer->font());
    const qreal lineHeight = metrics.height();
    const QRectF fitted = metrics.boundingRect(QRectF(0, 0, kTextPopup_width - 30, 1000),
                                               Qt::TextWordWrap, footer->text());
    // A wrapped height above one and a half lines counts as two; the card then springs to 184 high
    // with the footer at 98 from its top, else to 166 with the footer at 91.
    const bool twoLines = fitted.height() > lineHeight * 1.5;
    const qreal newHeight = twoLines ? 184 : 166;
    const qreal newOffset = twoLines ? -86 : -75;
    QEasingCurve spring;
    spring.setCustomType(springCurve);
    animate(
        0.4, spring,
        [this, h0 = m_cardHeight, o0 = m_footerOffset, newHeight, newOffset](qreal t) {
            m_cardHeight = h0 + (newHeight - h0) * t;
            m_footerOffset = o0 + (newOffset - o0) * t;
            layoutCard();
        },
        [this, newHeight, newOffset] {
            m_cardHeight = newHeight;
            m_footerOffset = newOffset;
            layoutCard();
        });
}

void QMTextPopupController::shake() {
    // The shake moves the card to +4, -4, +4, -4 and +4 in five 60 ms steps, then snaps it back to
    // 0: the count reaches 4 before the check above 3 ends it.
    m_noOfShakes = 0;
    m_direction = 1;
    shakeStep();
}

void QMTextPopupController::shakeStep() {
    animate(
        0.06, Timing::easeInEaseOut(),
        [this, x0 = m_cardTranslationX, x1 = 4.0 * m_direction](qreal t) {
            m_cardTranslationX = x0 + (x1 - x0) * t;
        },
        [this] {
            if (m_noOfShakes > 3) {
                m_direction = 1;
                m_noOfShakes = 0;
                m_cardTranslationX = 0;
                applyPresentation();
                return;
            }
            ++m_noOfShakes;
            m_direction = -m_direction;
            shakeStep();
        });
}

// ---- keyboard ----------------------------------------------------------------------------

void QMTextPopupController::keyboardWillShow(std::optional<QRectF> endFrame) {
    // An empty keyboard rectangle arrives as no frame, and the card stays where it is.
    if (!endFrame) {
        return;
    }
    // The card rises by a quarter of the keyboard's height from its resting offset: a keyboard 300
    // high moves it up by 75.
    const qreal target = endFrame->height() * -0.25 + kCardTopOffset;
    animate(
        0.3, Timing::easeIn(),
        [this, y0 = m_topOffset, target](qreal t) {
            m_topOffset = y0 + (target - y0) * t;
            layoutCard();
        },
        [] {});
}

void QMTextPopupController::keyboardWillHide() {
    animate(
        0.3, Timing::easeIn(),
        [this, y0 = m_topOffset](qreal t) {
            m_topOffset = y0 + (kCardTopOffset - y0) * t;
            layoutCard();
        },
        [] {});
}

void QMTextPopupController::connectKeyboard() {
    // Dropping the old connections first keeps repeated calls from stacking handlers.
    disconnectKeyboard();
    QInputMethod* input = QGuiApplication::inputMethod();
    if (!input) {
        return;
    }
    m_keyboardConnections << connect(input, &QInputMethod::visibleChanged, this, [this] {
        const QInputMethod* im = QGuiApplication::inputMethod();
        if (im->isVisible()) {
            const QRectF frame = im->keyboardRectangle();
            keyboardWillShow(frame.isEmpty() ? std::nullopt : std::optional<QRectF>(frame));
        } else {
            keyboardWillHide();
        }
    });
}

void QMTextPopupController::disconnectKeyboard() {
    for (const QMetaObject::Connection& c : std::as_const(m_keyboardConnections)) {
        disconnect(c);
    }
    m_keyboardConnections.clear();
}

// ---- events ------------------------------------------------------------------------------

void QMTextPopupController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelBtnClicked();
        event->accept();
        return;
    }
    // Every key is accepted, so none travels on to the widgets of the window below.
    event->accept(); // nothing under the card takes keys
}

void QMTextPopupController::mousePressEvent(QMouseEvent* event) {
    // The dim layer lets clicks through, so clicks anywhere off the card's own widgets end here
    // and are swallowed.
    event->accept(); // nothing under the card takes clicks
}

bool QMTextPopupController::focusNextPrevChild(bool next) {
    // Tab cycles through the card only.
    QList<QWidget*> chain;
    QWidget* input = textPopupType == QMTextPopupType::TextView
                         ? static_cast<QWidget*>(m_textView)
                         : static_cast<QWidget*>(m_textField);
    for (QWidget* w :
         {input, static_cast<QWidget*>(m_cancelBtn), static_cast<QWidget*>(m_doneBtn)}) {
        if (w && w->isEnabled()) {
            chain << w;
        }
    }
    if (chain.isEmpty()) {
        // True is returned even with an empty chain, so Tab never leaves the card.
        return true;
    }
    qsizetype index = chain.indexOf(QApplication::focusWidget());
    // Focus outside the chain goes to the first entry; otherwise the index wraps: with input,
    // cancel and done, next from done goes to the input and previous from the input goes to done.
    index = index < 0 ? 0 : (index + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(index)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool QMTextPopupController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
        // Only the card's own palette events trigger recolouring.
        if (watched == m_viewBackground) {
            applyColors();
        }
        break;
    case QEvent::Paint:
        if (watched == m_viewBackground) {
            paintCard();
            return true;
        }
        if (watched == m_alphaView) {
            paintDim();
            return true;
        }
        break;
    case QEvent::Resize:
        // Resizes matter only while the controller is still the host's child; after finishing it
        // has no parent.
        if (watched == m_host && m_host == parentWidget()) {
            setGeometry(m_host->rect());
            layoutCard();
        }
        break;
    case QEvent::KeyPress:
        if (watched == m_textView) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool newline = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // A typed line break is refused once the text has ten lines; pasted text is not
            // limited.
            if (newline && lineCount(m_textView->toPlainText()) >= kMaxTextViewLines) {
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                cancelBtnClicked();
                return true;
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void QMTextPopupController::paintDim() {
    QPainter painter(m_alphaView);
    QColor dim = Palette::dimBackgroundColor().current();
    // The palette's dim colour is scaled by m_dimAlpha: 0 shows nothing, 1 shows its full alpha.
    dim.setAlphaF(dim.alphaF() * float(m_dimAlpha));
    painter.fillRect(m_alphaView->rect(), dim);
}

void QMTextPopupController::paintCard() {
    QPainter painter(m_viewBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(m_viewBackground->rect()), 10, 10);
    // The rounded clip keeps the fill and the input's outline inside the card's corners.
    painter.setClipPath(card);
    painter.fillPath(card, Palette::groupedBackgroundColor().current());
    QWidget* input = textPopupType == QMTextPopupType::TextView
                         ? static_cast<QWidget*>(m_textView)
                         : static_cast<QWidget*>(m_textField);
    if (input) {
        const qreal half = kBorderWidth / 2;
        painter.setPen(QPen(Palette::separatorLineColor().current(), kBorderWidth));
        painter.setBrush(Qt::NoBrush);
        // The input's geometry is in card coordinates while it is shown; the outline is grown by
        // half the border width so the stroke runs round the outside of the input's edge.
        painter.drawRect(QRectF(input->geometry()).adjusted(-half, -half, half, half));
    }
}
