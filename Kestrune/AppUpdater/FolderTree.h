#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace Kestrune {

// A folder and everything below it, reached through open folder handles (openat and its kin)
// and never through paths: an archive can build a tree far deeper than any path the system
// takes (PATH_MAX), and every entry of it must still be counted and removed. Links are never
// followed, names are bytes, and the walk keeps a few handles open whatever the depth, so
// neither the stack nor the process's handles run out on a deep tree. Entries on another file
// system are not entered.
class FolderTree {
public:
    struct Usage {
        // Allocated blocks (st_blocks * 512), which is what a file really takes on the disk:
        // not its announced size, and not less for a file of tiny length.
        qint64 allocatedBytes = 0;
        qint64 entries = 0;
    };

    FolderTree() = delete;

    // What everything below the open folder takes, links counted as themselves. The walk
    // stops as soon as either figure passes its limit (the figures then pass it too), so a
    // huge tree is not walked to its end. Throws PlatformError when a folder cannot be read,
    // or moves while it is read.
    static Usage measure(int folder, const Usage& limit);

    // Removes the entry name of the open folder parent with everything below it. Folders are
    // opened up for their owner before they are entered: one without rights for its owner can
    // be neither listed nor emptied, even by the owner. Nothing there is no failure. False,
    // with the reason in error, when something stays.
    static bool remove(int parent, const QByteArray& name, QString* error = nullptr);
};

} // namespace Kestrune
