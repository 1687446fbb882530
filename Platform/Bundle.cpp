/*
 * Bundle reads its Info.plist once, on first use and under a process-wide mutex, and copies share
 * the result. Its string table is chosen and read on first use. Both files go through
 * readDictionary, which applies BoundedFile's limits and PropertyList's checks, so a missing,
 * oversized or malformed file gives an empty map and a reason.
 */
#include "Bundle.h"

#include "BoundedFile.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QMutex>

#include <cerrno>
#include <memory>

namespace {

// Guards the reading of Info.plist: the main bundle is asked from more than one thread.
QBasicMutex infoMutex;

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
    const BoundedFile::Contents file = BoundedFile::read(path, PropertyList::maximumSize);
    // ENOENT is told apart so the message says "is missing" instead of an errno text.
    if (file.openError == ENOENT) {
        return fail(QStringLiteral(" is missing"));
    }
    if (!file.isRead()) {
        return fail(QStringLiteral(" cannot be read: ") + file.errorString);
    }
    QString why;
    const QVariant root = PropertyList::read(file.bytes, &why);
    if (!root.isValid()) {
        return fail(QStringLiteral(" is not a property list: ") + why);
    }
    // A property list whose root is an array or a scalar is refused too, since callers look values
    // up by key.
    if (root.typeId() != QMetaType::QVariantMap) {
        return fail(QStringLiteral(" does not hold a dictionary"));
    }
    return root.toMap();
}

} // namespace

Bundle::Bundle(const QString& bundlePath)
    : m_path(QDir::cleanPath(bundlePath)) {}

Bundle::Bundle(const Bundle& other)
    : m_path(other.m_path)
    , m_stringsLoaded(other.m_stringsLoaded)
    , m_strings(other.m_strings) {
    // m_info is copied under infoMutex because info() may be assigning it on another thread.
    const QMutexLocker lock(&infoMutex);
    m_info = other.m_info;
}

Bundle& Bundle::operator=(const Bundle& other) {
    if (this != &other) {
        m_path = other.m_path;
        m_stringsLoaded = other.m_stringsLoaded;
        m_strings = other.m_strings;
        const QMutexLocker lock(&infoMutex);
        m_info = other.m_info;
    }
    return *this;
}

const Bundle::Info& Bundle::info() const {
    const QMutexLocker lock(&infoMutex);
    // The first caller reads the file and publishes the result. A failed read is stored as well,
    // with its error, so it is never retried.
    if (!m_info) {
        auto info = std::make_shared<Info>();
        info->values = readDictionary(contentsPath() + QStringLiteral("/Info.plist"), &info->error);
        m_info = std::move(info);
    }
    return *m_info;
}

Bundle& Bundle::main() {
    auto& slot = mainBundleSlot();
    if (!slot) {
        // applicationDirPath is <Name>.app/Contents/MacOS; two cdUp calls reach the bundle folder.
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
           infoValue(QStringLiteral("CFBundleExecutable")).toString();
}

QVariant Bundle::infoValue(const QString& key) const {
    return info().values.value(key);
}

QString Bundle::infoError() const {
    return info().error;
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
        // chopped(6) drops the ".lproj" suffix, so "en.lproj" yields "en".
        result.append(entry.chopped(6));
    }
    return result;
}

void Bundle::loadStrings() const {
    if (m_stringsLoaded) {
        return;
    }
    // Set before reading, so a failed read is not retried; later calls see an empty table and
    // localizedString returns keys.
    m_stringsLoaded = true;
    const QStringList available = localizations();
    QString chosen;
    // Each preferred language is tried whole, then as its language alone: "pt-BR" becomes "pt_BR",
    // then "pt". The first one in preference order that the bundle ships wins.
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
    // Otherwise the development region from Info.plist, and "en" when that is missing too.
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
