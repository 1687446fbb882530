/*
 * Looks a key up first in the user's QSettings under the "Configuration/" group, and otherwise in
 * the bundle's "QMConfiguration" info dictionary. string() and stringList() convert whatever
 * value() finds, and setOverride() writes into the same settings group.
 */
#include "Configuration.h"

#include "Bundle.h"
#include "UserSettings.h"

#include <QSettings>

namespace Configuration {

namespace {
QString settingsKey(const QString& key) {
    return QStringLiteral("Configuration/") + key;
}
} // namespace

QVariant value(const QString& key) {
    QSettings settings;
    if (settings.contains(settingsKey(key))) {
        return settings.value(settingsKey(key));
    }
    // Reached only when the settings lack the key. A key missing here too gives an invalid
    // QVariant, so string() returns an empty string.
    return Bundle::main().infoValue(QStringLiteral("QMConfiguration")).toMap().value(key);
}

QString string(const QString& key) {
    return value(key).toString();
}

QStringList stringList(const QString& key) {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString) {
        // Settings written as one comma-separated text.
        return v.toString().split(u',', Qt::SkipEmptyParts);
    }
    return v.toStringList();
}

bool setOverride(const QString& key, const QVariant& value, QString* errorText) {
    return UserSettings::write(settingsKey(key), value, errorText);
}

} // namespace Configuration
