#include "Bundle.h"

#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <memory>

namespace {

std::unique_ptr<Bundle>& mainBundleSlot() {
    static std::unique_ptr<Bundle> bundle;
    return bundle;
}

// The dictionary in the property list at path; empty, with errorText (when given) saying why,
// when there is none.
QVariantMap readDictionary(const QString& path, QString* errorText = nullptr) {
    const auto fail = [&](const QString& why) {
        if (errorText) {
            *errorText = path + why;
        }
        return QVariantMap();
    };
    if (!QFileInfo::exists(path)) {
        return fail(QStringLiteral(" is missing"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral(" cannot be read: ") + file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return fail(QStringLiteral(" cannot be read: ") + file.errorString());
    }
    const QVariant root = PropertyList::read(bytes);
    if (!root.isValid()) {
        return fail(QStringLiteral(" is not a property list"));
    }
    if (root.typeId() != QMetaType::QVariantMap) {
        return fail(QStringLiteral(" does not hold a dictionary"));
    }
    return root.toMap();
}

} // namespace

Bundle::Bundle(const QString& bundlePath)
    : m_path(QDir::cleanPath(bundlePath))
    , m_info(readDictionary(contentsPath() + QStringLiteral("/Info.plist"), &m_infoError)) {}

Bundle& Bundle::main() {
    auto& slot = mainBundleSlot();
    if (!slot) {
        QDir dir(QCoreApplication::applicationDirPath());
        dir.cdUp(); // MacOS -> Contents
        dir.cdUp(); // Contents -> <Name>.app
        slot = std::make_unique<Bundle>(dir.absolutePath());
    }
    return *slot;
}

void Bundle::setMainBundlePath(const QString& bundlePath) {
    mainBundleSlot() = std::make_unique<Bundle>(bundlePath);
}

QString Bundle::contentsPath() const {
    return m_path + QStringLiteral("/Contents");
}

QString Bundle::resourcePath() const {
    return contentsPath() + QStringLiteral("/Resources");
}

QString Bundle::builtInPlugInsPath() const {
    return contentsPath() + QStringLiteral("/PlugIns");
}

QString Bundle::executablePath() const {
    return contentsPath() + QStringLiteral("/MacOS/") +
           m_info.value(QStringLiteral("CFBundleExecutable")).toString();
}

QVariant Bundle::infoValue(const QString& key) const {
    return m_info.value(key);
}

QString Bundle::identifier() const {
    return infoValue(QStringLiteral("CFBundleIdentifier")).toString();
}

QString Bundle::shortVersion() const {
    return infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
}

QString Bundle::buildNumber() const {
    return infoValue(QStringLiteral("CFBundleVersion")).toString();
}

QStringList Bundle::localizations() const {
    QStringList result;
    const QDir resources(resourcePath());
    for (const QString& entry :
         resources.entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        result.append(entry.chopped(6));
    }
    return result;
}

void Bundle::loadStrings() const {
    if (m_stringsLoaded) {
        return;
    }
    m_stringsLoaded = true;
    const QStringList available = localizations();
    QString chosen;
    for (QString lang : QLocale().uiLanguages()) {
        lang.replace(u'-', u'_');
        for (const QString& candidate : {lang, lang.section(u'_', 0, 0)}) {
            if (available.contains(candidate)) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen.isEmpty()) {
            break;
        }
    }
    if (chosen.isEmpty()) {
        chosen = infoValue(QStringLiteral("CFBundleDevelopmentRegion")).toString();
    }
    if (chosen.isEmpty()) {
        chosen = QStringLiteral("en");
    }
    m_strings = readDictionary(resourcePath() + u'/' + chosen +
                               QStringLiteral(".lproj/Localizable.strings"));
}

QString Bundle::localizedString(const QString& key) const {
    loadStrings();
    const auto it = m_strings.constFind(key);
    return it == m_strings.cend() ? key : it.value().toString();
}
