#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyle>
#include <QWidget>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

constexpr char kRoleProperty[] = "accessibleRole";

QAccessibleInterface* roleFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType() ||
        className != QLatin1String(object->metaObject()->className())) {
        return nullptr;
    }
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object),
                                 static_cast<QAccessible::Role>(role.toInt()));
}

// Whoever handled the events before the masking handler took over: another handler, or (when
// none) the platform's bridge.
QAccessible::UpdateHandler g_nextUpdateHandler = nullptr;

void passOn(QAccessibleEvent* event) {
    if (g_nextUpdateHandler) {
        g_nextUpdateHandler(event);
        return;
    }
    if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration()) {
        if (QPlatformAccessibility* bridge = integration->accessibility()) {
            bridge->notifyAccessibilityUpdate(event);
        }
    }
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

void setRole(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget->setProperty(kRoleProperty, int(role));
}

void announce(QWidget* widget) {
    // Name changes reach every desktop's bridge (AT-SPI speaks them); an alert is what the
    // other platforms turn into an announcement.
    QAccessibleEvent nameChanged(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent alert(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace Accessibility
