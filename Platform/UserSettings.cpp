#include "UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

namespace {

// What the settings file holds under one key, as read from disk.
struct OnDisk {
    bool readable = false;
    bool present = false;
    QVariant value;
    QString errorText; // why the file could not be read
};

OnDisk readFromDisk(const QString& fileName, QSettings::Format format, const QString& key) {
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink()) {
        return {true, false, {}, {}};
    }
    if (info.isDir()) {
        return {false, false, {}, fileName + QStringLiteral(" is a folder, not a file")};
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {
            false, false, {}, fileName + QStringLiteral(" cannot be read: ") + file.errorString()};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {
            false, false, {}, fileName + QStringLiteral(" cannot be read: ") + file.errorString()};
    }
    // QSettings parses only files: the bytes go into a copy that it reads. The copy is made
    // beside the settings file, in a folder the user's settings can be written to, and only
    // when that folder takes none (a read-only folder, where the write has failed anyway) in
    // the temporary folder. Qt keeps what it parsed of each settings file, by path, for the
    // life of the process: the copy's name is one this process never used before, so what is
    // read is what the copy holds.
    static quint64 copies = 0;
    const QString name =
        QStringLiteral("/%1.check-%2-XXXXXX.conf").arg(info.fileName(), QString::number(++copies));
    QStringList refusals;
    for (const QString& folder : {info.absolutePath(), QDir::tempPath()}) {
        QTemporaryFile copy(folder + name);
        if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
            refusals << QStringLiteral("%1 (%2)").arg(folder, copy.errorString());
            continue;
        }
        const QSettings reader(copy.fileName(), format);
        return {true, reader.contains(key), reader.value(key), {}};
    }
    return {false,
            false,
            {},
            QStringLiteral("%1 could not be checked: no copy of it could be made in %2")
                .arg(fileName, refusals.join(QStringLiteral(" or in ")))};
}

bool holds(const OnDisk& disk, const std::optional<QVariant>& wanted) {
    if (!wanted) {
        return !disk.present;
    }
    if (!disk.present) {
        return false;
    }
    // The file keeps a list of one text as that text, and an empty list as an invalid value.
    if (wanted->typeId() == QMetaType::QStringList) {
        return disk.value.toStringList() == wanted->toStringList();
    }
    // Numbers and booleans come back as their text, which compares equal to them.
    return disk.value == *wanted;
}

// Why a readable file does not hold what was just written to it.
QString whyNotWritten(const QString& fileName) {
    const QFileInfo info(fileName);
    if (info.exists()) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadWrite)) {
            return fileName + QStringLiteral(" cannot be written: ") + file.errorString();
        }
        // Qt replaces the file through a new one beside it, made in the same folder.
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
        return fileName + QStringLiteral(" cannot be written: its folder ") + folder.filePath() +
               QStringLiteral(" does not allow changes");
    }
    return fileName + QStringLiteral(" does not hold the change after it was written");
}

} // namespace

bool UserSettings::write(const QString& key, const std::optional<QVariant>& value,
                         QString* errorText) {
    QSettings settings;
    // Only the user's own file counts: a system-wide value must not be copied into it below.
    settings.setFallbacksEnabled(false);
    const bool hadValue = settings.contains(key);
    const QVariant previous = settings.value(key);
    if (value) {
        settings.setValue(key, *value);
    } else {
        settings.remove(key);
    }
    settings.sync();

    const OnDisk disk = readFromDisk(settings.fileName(), settings.format(), key);
    if (disk.readable && holds(disk, value)) {
        return true;
    }
    // The failed change must not linger in Qt's cache of the file.
    const bool keep = disk.readable ? disk.present : hadValue;
    if (keep) {
        settings.setValue(key, disk.readable ? disk.value : previous);
    } else {
        settings.remove(key);
    }
    if (errorText) {
        *errorText = disk.readable ? whyNotWritten(settings.fileName()) : disk.errorText;
    }
    return false;
}
