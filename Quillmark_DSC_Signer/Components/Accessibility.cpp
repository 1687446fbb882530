#include "Accessibility.h"

#include "AccessibleNotice.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QWidget>

namespace {

constexpr char kRoleProperty[] = "accessibleRole";
constexpr char kNoticeProperty[] = "accessibleNotice";

QAccessibleInterface* roleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    if (object->property(kNoticeProperty).toBool()) {
        if (auto* label = qobject_cast<QLabel*>(object)) {
            return new AccessibleNotice(label);
        }
    }
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object),
                                 static_cast<QAccessible::Role>(role.toInt()));
}

void installRoleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Clicks its button on Return or Enter without modifiers (the keypad's Enter carries one of its
// own). The filter sees the key before the button does, so a push button in a dialog does not
// click a second time as the default button, and an auto-repeated press is taken and dropped.
class EnterPresses : public QObject {
public:
    explicit EnterPresses(QAbstractButton* button)
        : QObject(button)
        , m_button(button) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_button || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            return false;
        }
        if (!key->isAutoRepeat()) {
            m_button->click();
        }
        return true;
    }

private:
    QAbstractButton* m_button;
};

// Whoever handled the events before the masking handler took over: another handler, or (when
// none) Qt's own delivery to the platform's bridge.
QAccessible::UpdateHandler g_nextUpdateHandler = nullptr;

void maskingUpdateHandler(QAccessibleEvent* event);

void passOn(QAccessibleEvent* event) {
    if (g_nextUpdateHandler) {
        g_nextUpdateHandler(event);
        return;
    }
    // Without a handler Qt hands an event to the platform's bridge itself; the bridge is
    // reached through Qt's public interface only, so that the program runs on any Qt 6 it
    // meets. The masking handler stands aside for this one event (the guard puts it back
    // whatever happens), and the event goes round again. Qt then brings an item view's cache
    // of its rows up to date a second time: the rows stay where the first time put them (only
    // a table's row and column headers would move twice, and the program has no such table).
    struct StandAside {
        StandAside() { QAccessible::installUpdateHandler(nullptr); }
        ~StandAside() { QAccessible::installUpdateHandler(maskingUpdateHandler); }
        StandAside(const StandAside&) = delete;
        StandAside& operator=(const StandAside&) = delete;
    } standAside;
    QAccessible::updateAccessibility(event);
}

QString masked(const QLineEdit* field, const QString& text) {
    if (field->echoMode() == QLineEdit::NoEcho || text.isEmpty()) {
        return QString();
    }
    const QChar mask(field->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                               field));
    return QString(text.size(), mask);
}

void maskingUpdateHandler(QAccessibleEvent* event) {
    auto* field = qobject_cast<QLineEdit*>(event->object());
    if (!field || field->echoMode() == QLineEdit::Normal) {
        passOn(event);
        return;
    }
    // The same interface, position and cursor; only the characters are replaced.
    QAccessibleInterface* iface = event->accessibleInterface();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent safe(iface, inserted->changePosition(),
                                        masked(field, inserted->textInserted()));
        safe.setCursorPosition(inserted->cursorPosition());
        passOn(&safe);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent safe(iface, removed->changePosition(),
                                        masked(field, removed->textRemoved()));
        safe.setCursorPosition(removed->cursorPosition());
        passOn(&safe);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent safe(iface, updated->changePosition(),
                                        masked(field, updated->textRemoved()),
                                        masked(field, updated->textInserted()));
        safe.setCursorPosition(updated->cursorPosition());
        passOn(&safe);
        return;
    }
    default:
        passOn(event);
        return;
    }
}

} // namespace

namespace Accessibility {

void maskHiddenText() {
    static const bool installed = [] {
        g_nextUpdateHandler = QAccessible::installUpdateHandler(maskingUpdateHandler);
        return true;
    }();
    Q_UNUSED(installed);
}

void pressOnEnter(QAbstractButton* button) {
    new EnterPresses(button);
}

void setRole(QWidget* widget, QAccessible::Role role) {
    installRoleFactory();
    widget->setProperty(kRoleProperty, int(role));
}

void setNotice(QLabel* label) {
    installRoleFactory();
    label->setProperty(kNoticeProperty, true);
}

void announce(QWidget* widget, bool alreadyTold) {
    // For whoever is reading the widget (or its cached name) at the time.
    QAccessibleEvent nameChanged(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    // An alert is what Windows and macOS turn into an announcement; the AT-SPI bridge drops it.
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // On AT-SPI, screen readers ignore name changes of anything but the focus (and of labels
    // altogether); what they do speak on their own is a notification that appears. The
    // notice is on screen already, so saying it appears again is true to what the user sees;
    // one that is not on screen is not spoken.
    if (widget->isVisible() && !alreadyTold) {
        QAccessibleEvent shown(widget, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

} // namespace Accessibility
