#include "HiddenTextKeeper.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <bitset>

namespace {

// Whether the line edit inserts the key's text (the rule of Qt's own line edit). A stand-in
// event is handed on only for such keys, so that it inserts exactly when the key would have.
bool insertsText(const QKeyEvent* key) {
    const QString text = key->text();
    if (text.isEmpty()) {
        return false;
    }
    const QChar first = text.at(0);
    if (first.category() == QChar::Other_Format) {
        return true;
    }
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    if (modifiers == Qt::ControlModifier ||
        modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
        return false;
    }
    return first.isPrint() || first.category() == QChar::Other_PrivateUse ||
           (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

bool isSpaceOrTab(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

} // namespace

HiddenTextKeeper::HiddenTextKeeper(QLineEdit* field)
    : QObject(field)
    , m_field(field)
    , m_units(std::make_unique<char16_t[]>(kStandIns))
    , m_kept(std::make_unique<bool[]>(kStandIns)) {
    field->installEventFilter(this);
    connect(field, &QLineEdit::textChanged, this, [this] { settle(); });
    settle();
}

HiddenTextKeeper::~HiddenTextKeeper() {
    // The field may be half gone already (this is its child): only the buffer is touched.
    SecretText::wipe(m_units.get(), kStandIns * sizeof(char16_t));
}

bool HiddenTextKeeper::hides() const {
    return m_field->echoMode() == QLineEdit::Password || m_field->echoMode() == QLineEdit::NoEcho;
}

bool HiddenTextKeeper::isKeptStandIn(QChar shown) const {
    const int slot = int(shown.unicode()) - kFirstStandIn;
    return slot >= 0 && slot < kStandIns && m_kept[slot];
}

char16_t HiddenTextKeeper::unitFor(QChar shown) const {
    if (m_holding && isKeptStandIn(shown)) {
        return m_units[shown.unicode() - kFirstStandIn];
    }
    return shown.unicode();
}

SecretText HiddenTextKeeper::text() const {
    // Shares the field's string: nothing is copied but into the secret.
    const QString shown = m_field->text();
    SecretText text(shown.size());
    std::transform(shown.cbegin(), shown.cend(), text.data(),
                   [this](QChar c) { return unitFor(c); });
    return text;
}

bool HiddenTextKeeper::isBlank() const {
    const QString shown = m_field->text();
    return std::all_of(shown.cbegin(), shown.cend(),
                       [this](QChar c) { return isSpaceOrTab(unitFor(c)); });
}

void HiddenTextKeeper::clear() {
    m_field->clear();
    forgetAll();
}

QString HiddenTextKeeper::standInsFor(QStringView text) {
    const qsizetype held = m_field->text().size() - m_field->selectionLength();
    const qsizetype count = std::clamp<qsizetype>(kMaxLength - held, 0, text.size());
    QString standIns(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        standIns[i] = keep(text.at(i).unicode());
    }
    return standIns;
}

QChar HiddenTextKeeper::keep(char16_t unit) {
    // Ends: at most twice kMaxLength stand-ins are kept at any time (the field's and the ones on
    // their way in), far fewer than there are.
    int slot = m_nextStandIn;
    while (m_kept[slot]) {
        slot = (slot + 1) % kStandIns;
    }
    m_kept[slot] = true;
    m_units[slot] = unit;
    m_nextStandIn = (slot + 1) % kStandIns;
    return QChar(char16_t(kFirstStandIn + slot));
}

void HiddenTextKeeper::deliver(QEvent* standIn) {
    // Straight to the field: through the application it would pass every event filter a
    // second time (the accessibility bridge's, which reports each key, among them).
    m_field->event(standIn);
    forgetUnused();
}

void HiddenTextKeeper::paste(QClipboard::Mode mode) {
    // The clipboard keeps its own copy, which is beyond this program's reach.
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (pasted.isEmpty() && !m_field->hasSelectedText()) {
        return;
    }
    m_field->insert(standInsFor(pasted));
    forgetUnused();
}

bool HiddenTextKeeper::eventFilter(QObject* watched, QEvent* event) {
    // A field on its way out is no line edit any more (its QWidget part still sends events).
    if (watched != m_field || !qobject_cast<QLineEdit*>(watched)) {
        return QObject::eventFilter(watched, event);
    }
    if (hides() != m_holding) {
        settle(); // the echo mode changed
    }
    if (!m_holding || m_field->isReadOnly()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) {
            const bool selection = key->key() == Qt::Key_Insert &&
                                   key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
                                   QGuiApplication::clipboard()->supportsSelection();
            paste(selection ? QClipboard::Selection : QClipboard::Clipboard);
            key->accept();
            return true;
        }
        if (!insertsText(key)) {
            return false; // moves, selects, deletes: the field edits its stand-ins
        }
        QKeyEvent standIn(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                          key->nativeVirtualKey(), key->nativeModifiers(),
                          standInsFor(key->text()), key->isAutoRepeat(), quint16(key->count()),
                          key->device());
        deliver(&standIn);
        key->setAccepted(standIn.isAccepted());
        return true;
    }
    case QEvent::InputMethod: {
        auto* input = static_cast<QInputMethodEvent*>(event);
        // A hidden field never shows what is being composed; only its length counts.
        QInputMethodEvent standIn(QString(input->preeditString().size(), QChar(0x2022)),
                                  input->attributes());
        standIn.setCommitString(standInsFor(input->commitString()), input->replacementStart(),
                                input->replacementLength());
        deliver(&standIn);
        input->setAccepted(standIn.isAccepted());
        return true;
    }
    case QEvent::ContextMenu: {
        QMenu* menu = m_field->createStandardContextMenu();
        // Its Paste would put the clipboard's characters into the field itself. The action is
        // known by the text the line edit gives it, in whatever language.
        const QString pasteText = QLineEdit::tr("&Paste");
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(pasteText)) {
                disconnect(action, &QAction::triggered, nullptr, nullptr);
                connect(action, &QAction::triggered, this,
                        [this] { paste(QClipboard::Clipboard); });
            }
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton ||
            !QGuiApplication::clipboard()->supportsSelection()) {
            return false;
        }
        m_field->deselect();
        paste(QClipboard::Selection);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Nothing is dropped into a hidden field.
        event->ignore();
        return true;
    default:
        return false;
    }
}

void HiddenTextKeeper::settle() {
    if (m_settling) {
        return;
    }
    m_settling = true;
    if (hides()) {
        takeOver();
    } else if (m_holding) {
        giveBack();
    }
    forgetUnused();
    m_settling = false;
}

void HiddenTextKeeper::takeOver() {
    m_holding = true;
    const QString shown = m_field->text();
    if (std::all_of(shown.cbegin(), shown.cend(), [this](QChar c) { return isKeptStandIn(c); })) {
        return;
    }
    // Characters the field got from elsewhere: setText(), insert(), or typed while it showed
    // its text. Whoever handed them over keeps their own copy.
    QString standIns;
    standIns.reserve(std::min(shown.size(), kMaxLength));
    for (QChar c : shown) {
        if (standIns.size() == kMaxLength) {
            break;
        }
        standIns += isKeptStandIn(c) ? c : keep(c.unicode());
    }
    const int cursor = m_field->cursorPosition();
    m_field->setText(standIns);
    m_field->setCursorPosition(cursor);
}

void HiddenTextKeeper::giveBack() {
    // The field shows its text from now on, so it may as well hold it.
    const SecretText text = this->text();
    m_holding = false;
    const int cursor = m_field->cursorPosition();
    m_field->setText(text.view().toString());
    m_field->setCursorPosition(cursor);
    forgetAll();
}

void HiddenTextKeeper::forgetUnused() {
    if (!m_holding) {
        return; // nothing is kept
    }
    std::bitset<kStandIns> shown;
    for (QChar c : m_field->text()) {
        if (isKeptStandIn(c)) {
            shown.set(std::size_t(c.unicode() - kFirstStandIn));
        }
    }
    for (int slot = 0; slot < kStandIns; ++slot) {
        if (m_kept[slot] && !shown.test(std::size_t(slot))) {
            SecretText::wipe(&m_units[slot], sizeof(char16_t));
            m_kept[slot] = false;
        }
    }
}

void HiddenTextKeeper::forgetAll() {
    SecretText::wipe(m_units.get(), kStandIns * sizeof(char16_t));
    std::fill_n(m_kept.get(), kStandIns, false);
}
