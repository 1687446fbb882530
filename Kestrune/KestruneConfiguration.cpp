#include "KestruneConfiguration.h"

#include "Bundle.h"

#include <QDir>
#include <QSettings>

namespace Kestrune::KestruneConfiguration {

QString pluginBundlePath() {
    return Bundle::main().builtInPlugInsPath() + QStringLiteral("/Kestrune.bundle");
}

QVariant value(const QString& key) {
    QSettings settings;
    const QString settingsKey = QStringLiteral("Configuration/") + key;
    if (settings.contains(settingsKey)) {
        return settings.value(settingsKey);
    }
    return Bundle(pluginBundlePath())
        .infoValue(QStringLiteral("KestruneConfiguration"))
        .toMap()
        .value(key);
}

QString string(const QString& key) {
    return value(key).toString();
}

QString path(const QString& key) {
    const QString text = string(key);
    if (text.isEmpty() || QDir::isAbsolutePath(text)) {
        return text;
    }
    return QDir::cleanPath(pluginBundlePath() + u'/' + text);
}

} // namespace Kestrune::KestruneConfiguration
