#pragma once

#include "FileHandle.h"

#include <QByteArray>
#include <QString>

namespace Kestrune {

// The working folder of one update run: "AppUpdater-XXXXXX" in the temporary folder, private to
// this user. It is locked while the run lives, so that no sweep takes it, and it is removed
// with everything in it when the run ends, whatever the archive put there: folders without
// write or search rights, names that are not UTF-8, trees deeper than any path. A folder that
// cannot be removed at once is named in the log and taken by the next sweep.
class RunFolder {
public:
    static inline const QString namePrefix = QStringLiteral("AppUpdater-");
    // A folder that nobody holds is left alone this long after its last change: it may belong
    // to a run that has made it and not yet locked it.
    static constexpr int staleAfterSeconds = 60;

    // Makes a new folder in tempPath.
    explicit RunFolder(const QString& tempPath);
    // Removes the folder unless remove() did.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool isValid() const { return m_folder.isOpen(); }
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + u'/' + name; }

    // Renames the folder to show that its run is over, so nothing reaches it by its old name
    // while it goes. It stays locked. Quick: call it where removing would take too long.
    void setAside();
    // Removes the folder with everything in it and lets its lock go. Can take seconds for a
    // large folder; any thread.
    void remove();

    // Removes this user's run folders in tempPath that no run holds and that have not changed
    // for staleAfterSeconds: those of a program that was killed, or whose removal failed.
    // Never follows a link and never touches another user's folder. Returns how many went.
    static int sweepStale(const QString& tempPath);

private:
    QString m_path;
    QByteArray m_name;
    QString m_error;
    // The temporary folder, which the folder's name is taken in.
    FileHandle m_parent;
    // Open on the folder and locked (flock) for the folder's life.
    FileHandle m_folder;
};

} // namespace Kestrune
