#include "RunFolder.h"

#include "AULog.h"
#include "FileHandle.h"
#include "FolderTree.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Kestrune {

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Opens the entry name of the open folder parent as a folder of this user, never through a
// link. -1 when it is none.
int openOwnFolder(int parent, const QByteArray& name) {
    const int fd =
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether name in parent is still the folder open as fd.
bool namesFolder(int parent, const QByteArray& name, int fd) {
    struct stat named {};
    struct stat held {};
    return ::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

} // namespace

RunFolder::RunFolder(const QString& tempPath) {
    const QByteArray folder = QFile::encodeName(tempPath);
    m_parent.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_parent.isOpen()) {
        m_error = systemError(errno);
        return;
    }
    QByteArray pattern = folder + '/' + QFile::encodeName(namePrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        m_error = systemError(errno);
        return;
    }
    m_path = QFile::decodeName(pattern);
    m_name = pattern.mid(folder.size() + 1);
    m_folder.reset(openOwnFolder(m_parent.get(), m_name));
    // The lock is what tells a sweep that this folder is in use. Closed on exec, so a tool
    // that outlives the run cannot keep it.
    if (!m_folder.isOpen() || ::flock(m_folder.get(), LOCK_EX | LOCK_NB) != 0) {
        m_error = systemError(errno);
        m_folder.reset();
        ::unlinkat(m_parent.get(), m_name.constData(), AT_REMOVEDIR);
    }
}

RunFolder::~RunFolder() {
    remove();
}

void RunFolder::setAside() {
    if (!m_folder.isOpen()) {
        return;
    }
    // Keeps the prefix: should the removal fail, the sweep still knows the folder.
    const QByteArray aside = m_name + "-removing";
    if (!namesFolder(m_parent.get(), m_name, m_folder.get()) ||
        ::renameat2(m_parent.get(), m_name.constData(), m_parent.get(), aside.constData(),
                    RENAME_NOREPLACE) != 0) {
        qCWarning(lcMain, "the update folder %s could not be set aside: %s", qUtf8Printable(m_path),
                  qUtf8Printable(systemError(errno)));
        return;
    }
    m_name = aside;
    m_path += QStringLiteral("-removing");
}

void RunFolder::remove() {
    if (!m_folder.isOpen()) {
        return;
    }
    QString error;
    // Only what this run made: a name that now stands for something else is left alone.
    if (!namesFolder(m_parent.get(), m_name, m_folder.get())) {
        error = QStringLiteral("it is no longer the folder the update made");
    } else {
        FolderTree::remove(m_parent.get(), m_name, &error);
    }
    if (!error.isEmpty()) {
        qCWarning(lcMain, "the update folder %s could not be removed: %s; it goes with the next "
                          "sweep",
                  qUtf8Printable(m_path), qUtf8Printable(error));
    }
    m_folder.reset(); // and the lock with it
}

int RunFolder::sweepStale(const QString& tempPath) {
    const FileHandle folder(
        ::open(QFile::encodeName(tempPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        return 0;
    }
    const QByteArray prefix = QFile::encodeName(namePrefix);
    std::vector<QByteArray> candidates;
    const int listing = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) == 0) {
                candidates.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    } else if (listing >= 0) {
        ::close(listing);
    }
    int removed = 0;
    for (const QByteArray& name : candidates) {
        const FileHandle candidate(openOwnFolder(folder.get(), name));
        if (!candidate.isOpen()) {
            continue;
        }
        struct stat status {};
        const bool settled = ::fstat(candidate.get(), &status) == 0 &&
                             status.st_mtime + staleAfterSeconds < std::time(nullptr);
        // A run holds its folder's lock until the folder is gone; the sweep holds it while it
        // removes, so two sweeps never race either.
        if (settled && ::flock(candidate.get(), LOCK_EX | LOCK_NB) == 0) {
            QString reason = QStringLiteral("it changed while it was swept");
            if (namesFolder(folder.get(), name, candidate.get()) &&
                FolderTree::remove(folder.get(), name, &reason)) {
                ++removed;
            } else {
                qCWarning(lcMain, "the stale update folder %s/%s could not be removed: %s",
                          qUtf8Printable(tempPath), name.constData(), qUtf8Printable(reason));
            }
        }
    }
    return removed;
}

} // namespace Kestrune
