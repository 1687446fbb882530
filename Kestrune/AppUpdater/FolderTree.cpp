#include "FolderTree.h"

#include "FileHandle.h"
#include "PlatformError.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Kestrune {

namespace {

QString describe(const QByteArray& name, int code) {
    return QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(name),
                                        QString::fromLocal8Bit(std::strerror(code)));
}

// What a walk does at each entry. Each answers false to stop the walk; it then says why in
// error, or leaves error empty when it stops of its own accord (a limit reached).
class Visitor {
public:
    virtual ~Visitor() = default;
    // An entry that is not a folder, in the open folder at.
    virtual bool entry(int at, const char* name, const struct stat& status) = 0;
    // A folder of at, just before it is opened.
    virtual bool entering(int at, const char* name, const struct stat& status) = 0;
    // A folder of at whose entries have all been walked.
    virtual bool left(int at, const char* name) = 0;

    QString error;
};

// Lists the open folder: hands every entry that is not a folder to the visitor and keeps the
// names of the folders for later, so that the listing is done before anything is entered and
// no folder stays open while its subfolders are walked.
bool list(int folder, Visitor& visitor, std::vector<QByteArray>* folders) {
    // The listing gets a handle of its own; the walk goes on using folder for the *at calls.
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        visitor.error = describe(".", errno);
        if (listing >= 0) {
            ::close(listing);
        }
        return false;
    }
    ::rewinddir(dir); // a duplicate shares the offset of the handle it copies
    bool ok = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        if (entry->d_type == DT_DIR) {
            folders->emplace_back(name);
            continue;
        }
        struct stat status {};
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) { // gone since it was listed
                errno = 0;
                continue;
            }
            visitor.error = describe(name, errno);
            ok = false;
            break;
        }
        if (S_ISDIR(status.st_mode)) {
            folders->emplace_back(name);
        } else if (!visitor.entry(folder, name, status)) {
            ok = false;
            break;
        }
        errno = 0;
    }
    if (ok && errno != 0) {
        visitor.error = describe(".", errno);
        ok = false;
    }
    ::closedir(dir);
    return ok;
}

// Walks everything below the open folder root, depth first, without recursion. Only the folder
// being worked on is open: a subfolder is entered by name, the way back is its "..", and both
// are checked against what was seen before, so a folder that moves meanwhile stops the walk
// instead of sending it elsewhere.
bool walk(int root, Visitor& visitor) {
    struct stat rootStatus {};
    if (::fstat(root, &rootStatus) != 0) {
        visitor.error = describe(".", errno);
        return false;
    }
    FileHandle current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        visitor.error = describe(".", errno);
        return false;
    }
    struct Level {
        dev_t device;
        ino_t inode;
        QByteArray name; // in the folder above
        std::vector<QByteArray> folders;
        size_t next = 0;
    };
    std::vector<Level> levels;
    levels.push_back(Level{rootStatus.st_dev, rootStatus.st_ino, {}, {}});
    if (!list(current.get(), visitor, &levels.back().folders)) {
        return false;
    }
    while (true) {
        Level& level = levels.back();
        if (level.next < level.folders.size()) {
            const QByteArray name = std::move(level.folders[level.next++]);
            struct stat status {};
            if (::fstatat(current.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                visitor.error = describe(name, errno);
                return false;
            }
            if (!S_ISDIR(status.st_mode)) { // replaced since it was listed
                if (!visitor.entry(current.get(), name.constData(), status)) {
                    return false;
                }
                continue;
            }
            if (status.st_dev != rootStatus.st_dev) {
                visitor.error = describe(name, EXDEV);
                return false;
            }
            if (!visitor.entering(current.get(), name.constData(), status)) {
                return false;
            }
            const int child = ::openat(current.get(), name.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                visitor.error = describe(name, errno);
                return false;
            }
            struct stat opened {};
            if (::fstat(child, &opened) != 0 || opened.st_dev != status.st_dev ||
                opened.st_ino != status.st_ino) {
                ::close(child);
                visitor.error = QStringLiteral("%1: changed while it was read")
                                    .arg(QString::fromLocal8Bit(name));
                return false;
            }
            current.reset(child);
            levels.push_back(Level{opened.st_dev, opened.st_ino, name, {}});
            if (!list(current.get(), visitor, &levels.back().folders)) {
                return false;
            }
            continue;
        }
        if (levels.size() == 1) {
            return true;
        }
        const QByteArray name = std::move(level.name);
        levels.pop_back();
        const int parent = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat parentStatus {};
        if (parent < 0 || ::fstat(parent, &parentStatus) != 0 ||
            parentStatus.st_dev != levels.back().device ||
            parentStatus.st_ino != levels.back().inode) {
            if (parent >= 0) {
                ::close(parent);
            }
            visitor.error =
                QStringLiteral("%1: moved while it was read").arg(QString::fromLocal8Bit(name));
            return false;
        }
        current.reset(parent);
        if (!visitor.left(current.get(), name.constData())) {
            return false;
        }
    }
}

class Measure : public Visitor {
public:
    explicit Measure(const FolderTree::Usage& limit)
        : m_limit(limit) {}

    bool entry(int, const char*, const struct stat& status) override { return count(status); }
    bool entering(int, const char*, const struct stat& status) override { return count(status); }
    bool left(int, const char*) override { return true; }

    bool count(const struct stat& status) {
        usage.allocatedBytes += qint64(status.st_blocks) * 512;
        ++usage.entries;
        return usage.allocatedBytes <= m_limit.allocatedBytes && usage.entries <= m_limit.entries;
    }

    FolderTree::Usage usage;

private:
    FolderTree::Usage m_limit;
};

class Removal : public Visitor {
public:
    bool entry(int at, const char* name, const struct stat&) override {
        return check(::unlinkat(at, name, 0), name);
    }

    bool entering(int at, const char* name, const struct stat& status) override {
        return openUp(at, name, status);
    }

    bool left(int at, const char* name) override {
        return check(::unlinkat(at, name, AT_REMOVEDIR), name);
    }

    bool openUp(int at, const char* name, const struct stat& status) {
        if ((status.st_mode & S_IRWXU) == S_IRWXU) {
            return true;
        }
        return check(::fchmodat(at, name, (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW),
                     name);
    }

    bool check(int result, const char* name) {
        if (result != 0 && errno != ENOENT) {
            error = describe(name, errno);
            return false;
        }
        return true;
    }
};

} // namespace

FolderTree::Usage FolderTree::measure(int folder, const Usage& limit) {
    Measure measure(limit);
    walk(folder, measure);
    if (!measure.error.isEmpty()) {
        throw PlatformError(
            PlatformError::cocoaDomain, PlatformError::fileReadUnknown,
            QStringLiteral("The unpacked update could not be measured: %1").arg(measure.error));
    }
    return measure.usage;
}

bool FolderTree::remove(int parent, const QByteArray& name, QString* error) {
    Removal removal;
    struct stat status {};
    bool removed = false;
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        removed = removal.check(-1, name.constData());
    } else if (!S_ISDIR(status.st_mode)) {
        removed = removal.entry(parent, name.constData(), status);
    } else if (removal.openUp(parent, name.constData(), status)) {
        FileHandle folder(
            ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0) {
            removal.error = describe(name, errno);
        } else if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
            removal.error =
                QStringLiteral("%1: changed while it was read").arg(QString::fromLocal8Bit(name));
        } else if (walk(folder.get(), removal)) {
            removed = removal.left(parent, name.constData());
        }
    }
    if (!removed && error) {
        *error = removal.error;
    }
    return removed;
}

} // namespace Kestrune
