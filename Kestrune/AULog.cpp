/*
 * Writes diagnostic entries to the "main" category, but only while AULog::printLog is on.
 */
#include "AULog.h"

#include <QFileInfo>

namespace Kestrune {

// The plug-in's own subsystem, with the category "main".
Q_LOGGING_CATEGORY(lcMain, "com.quillmark.dscsigner.kestrune.main")

std::atomic<bool> AULog::printLog{false};

void aulog(const QStringList& items, const QString& file, const QString& function) {
    QString message;
    for (const QString& item : items) {
        message += u' ';
        message += item;
    }
    if (!AULog::printLog.load()) {
        return;
    }
    // "/src/AppUpdater.cpp" gives "AppUpdater"; "a.b.c" gives "a", as only the first dot-separated
    // piece is kept.
    const QStringList pieces = QFileInfo(file).fileName().split(u'.', Qt::SkipEmptyParts);
    const QString baseName = pieces.isEmpty() ? QString() : pieces.first();
    qCInfo(lcMain, "%s.%s: %s", qUtf8Printable(baseName), qUtf8Printable(function),
           qUtf8Printable(message));
}

} // namespace Kestrune
