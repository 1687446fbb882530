#pragma once

#include <QLoggingCategory>
#include <QStringList>

#include <atomic>

namespace Kestrune {

// The plug-in's diagnostics go to the category "main" of its own subsystem
// (com.quillmark.dscsigner.kestrune.main), and only while the switch is on.
Q_DECLARE_LOGGING_CATEGORY(lcMain)

class AULog {
public:
    AULog() = delete;
    // Off unless someone debugging the updater turns it on.
    static std::atomic<bool> printLog;
};

// Writes one entry "<file's base name>.<function>: <message>", where the message is each item
// preceded by one space. items are the callers' values in their text form; file is the calling
// source file's path. Safe to call from any thread.
void aulog(const QStringList& items, const QString& file, const QString& function);

} // namespace Kestrune
