/*
 * Resolves deployment values and checks the numeric update limits. value gives a user setting
 * precedence over the bundle's shipped dictionary, and string and path build on it. updateLimits
 * passes each limit through positive, which keeps the default and logs a warning whenever the
 * configured value cannot be used.
 */
#include "KestruneConfiguration.h"

#include "AULog.h"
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
    // A key present in the settings wins even when its value is empty.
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

namespace {

template <typename T> T positive(const QString& key, T fallback, bool zeroAllowed = false) {
    const QVariant configured = value(key);
    if (!configured.isValid()) {
        return fallback;
    }
    bool ok = false;
    const double number = configured.toDouble(&ok);
    // The 4e18 cap keeps the conversion inside qint64. A value of "0" is refused for a maximum but
    // accepted for the two floors.
    if (!ok || number < 0 || (number == 0 && !zeroAllowed) || number > 4e18) {
        qCWarning(lcMain, "the configuration value %s is not a usable number; %s applies",
                  qUtf8Printable(key), qUtf8Printable(QString::number(fallback)));
        return fallback;
    }
    // Fractions are truncated for integer limits, so 1500.7 becomes 1500.
    return T(number);
}

} // namespace

UpdateLimits updateLimits() {
    const UpdateLimits defaults;
    UpdateLimits limits;
    limits.maximumDownloadSize =
        positive(maximumDownloadSizeKey, defaults.maximumDownloadSize);
    limits.maximumUnpackedSize =
        positive(maximumUnpackedSizeKey, defaults.maximumUnpackedSize);
    limits.maximumUnpackedEntries =
        positive(maximumUnpackedEntriesKey, defaults.maximumUnpackedEntries);
    limits.minimumFreeSpace = positive(minimumFreeSpaceKey, defaults.minimumFreeSpace, true);
    limits.minimumFreeEntries = positive(minimumFreeEntriesKey, defaults.minimumFreeEntries, true);
    limits.downloadDeadline = positive(downloadDeadlineKey, defaults.downloadDeadline);
    return limits;
}

QString path(const QString& key) {
    const QString text = string(key);
    if (text.isEmpty() || QDir::isAbsolutePath(text)) {
        return text;
    }
    // cleanPath folds "." and ".." parts, so "../tool" lands in the plug-ins folder beside the
    // bundle.
    return QDir::cleanPath(pluginBundlePath() + u'/' + text);
}

} // namespace Kestrune::KestruneConfiguration
