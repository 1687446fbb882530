#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Writes to the user's settings file, the one a default-constructed QSettings uses, judged by
// what reaches the disk.
//
// QSettings' own status cannot tell: it may read AccessError before anything is written (no
// organisation name, a file it cannot read), and a write that failed stays pending in Qt's
// per-file cache, which every later QSettings of that file in the process shares. Those start
// out in AccessError too, and read the unsaved value back as if it were stored. So a write is
// checked by reading the file itself from disk, past that cache. Main thread only.
class UserSettings {
public:
    UserSettings() = delete;

    // Stores value under key (removes key when value is none), synchronises, and reads the file
    // back from disk. True when the file holds the change. Otherwise false, with errorText (when
    // given) naming the file and why; what Qt keeps pending for key is then put back to what the
    // file holds (to what QSettings showed before, when the file cannot be read), so that later
    // reads show what is stored and a later write does not carry the failed change along.
    static bool write(const QString& key, const std::optional<QVariant>& value,
                      QString* errorText = nullptr);
};
