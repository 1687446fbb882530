/*
 * Checks the bundle's Info.plist before anything starts. A read error the bundle already holds is
 * returned as it is. Otherwise each required top-level key, and each key inside the
 * QMConfiguration dictionary, must hold non-empty text, and the first gap found becomes a
 * one-sentence problem. report hands that sentence to StartFailure, which writes a line on
 * standard error, shows a message box and gives a non-zero exit status.
 */
#include "InstallCheck.h"

#include "Bundle.h"
#include "StartFailure.h"

namespace {

// The texts the start, the settings, the single-instance lock, the service requests and the
// update check take from Info.plist, and the deployment values that have no fallback.
const QStringList requiredInfoKeys{
    QStringLiteral("CFBundleIdentifier"),
    QStringLiteral("CFBundleName"),
    QStringLiteral("CFBundleShortVersionString"),
    QStringLiteral("CFBundleVersion"),
};
const QStringList requiredConfigurationKeys{
    QStringLiteral("URLScheme"),
    QStringLiteral("ServiceBaseURL"),
    QStringLiteral("ServiceMainDomain"),
};

// A number, a list or an empty text under a key fails alike: only a non-empty QString counts.
bool isText(const QVariant& value) {
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

} // namespace

QString InstallCheck::problem(const Bundle& bundle) {
    // When the bundle reports an error of its own, that text is the problem and no key is checked.
    if (!bundle.infoError().isEmpty()) {
        return bundle.infoError();
    }
    const QString file = bundle.contentsPath() + QStringLiteral("/Info.plist");
    for (const QString& key : requiredInfoKeys) {
        if (!isText(bundle.infoValue(key))) {
            return QStringLiteral("%1 has no text under %2").arg(file, key);
        }
    }
    const QVariant configuration = bundle.infoValue(QStringLiteral("QMConfiguration"));
    if (configuration.typeId() != QMetaType::QVariantMap) {
        return QStringLiteral("%1 has no QMConfiguration dictionary").arg(file);
    }
    const QVariantMap values = configuration.toMap();
    for (const QString& key : requiredConfigurationKeys) {
        if (!isText(values.value(key))) {
            return QStringLiteral("%1 has no text under QMConfiguration/%2").arg(file, key);
        }
    }
    return {};
}

int InstallCheck::report(const QString& problem) {
    const QString name = StartFailure::programName();
    return StartFailure::report(
        QStringLiteral("its installation is damaged: %1. Install the program again.").arg(problem),
        name + QStringLiteral(" cannot start because its installation is damaged. Install the "
                              "program again."),
        problem + u'.', QStringLiteral("damagedInstallAlert"));
}
