#include "RunFolder.h"

#include "AULog.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace Kestrune {

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Opens path as a folder of this user, never through a link. -1 when it is none.
int openOwnFolder(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

} // namespace

RunFolder::RunFolder(const QString& tempPath) {
    QByteArray pattern = QFile::encodeName(tempPath + u'/' + namePrefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        m_error = systemError(errno);
        return;
    }
    m_path = QFile::decodeName(pattern);
    m_fd = openOwnFolder(pattern);
    // The lock is what tells a sweep that this folder is in use. Closed on exec, so a tool
    // that outlives the run cannot keep it.
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = systemError(errno);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        ::rmdir(pattern.constData());
    }
}

RunFolder::~RunFolder() {
    if (m_fd < 0) {
        return;
    }
    QString error;
    if (!removeTree(QFile::encodeName(m_path), &error)) {
        qCWarning(lcMain, "the update folder %s could not be removed: %s; it goes with the next "
                          "sweep",
                  qUtf8Printable(m_path), qUtf8Printable(error));
    }
    ::close(m_fd); // and the lock with it
}

int RunFolder::sweepStale(const QString& tempPath) {
    const QByteArray folder = QFile::encodeName(tempPath);
    const QByteArray prefix = QFile::encodeName(namePrefix);
    std::error_code error;
    std::vector<QByteArray> candidates;
    for (fs::directory_iterator it(folder.toStdString(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (name.compare(0, size_t(prefix.size()), prefix.constData()) == 0) {
            candidates.push_back(QByteArray::fromStdString(it->path().native()));
        }
    }
    int removed = 0;
    for (const QByteArray& path : candidates) {
        const int fd = openOwnFolder(path);
        if (fd < 0) {
            continue;
        }
        struct stat status {};
        const bool settled =
            ::fstat(fd, &status) == 0 && status.st_mtime + staleAfterSeconds < std::time(nullptr);
        // A run holds its folder's lock until the folder is gone; the sweep holds it while it
        // removes, so two sweeps never race either.
        if (settled && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            QString reason;
            if (removeTree(path, &reason)) {
                ++removed;
            } else {
                qCWarning(lcMain, "the stale update folder %s could not be removed: %s",
                          path.constData(), qUtf8Printable(reason));
            }
        }
        ::close(fd);
    }
    return removed;
}

bool RunFolder::removeTree(const QByteArray& path, QString* error) {
    const fs::path root(path.toStdString());
    std::error_code code;
    const fs::file_status rootStatus = fs::symlink_status(root, code);
    if (!fs::exists(rootStatus)) {
        return true;
    }
    // Top down, so a folder is opened up before its entries are listed: a folder without
    // rights for its owner can be neither listed nor emptied, even by the owner.
    if (fs::is_directory(rootStatus)) {
        std::vector<fs::path> pending{root};
        while (!pending.empty()) {
            const fs::path folder = std::move(pending.back());
            pending.pop_back();
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, code);
            for (fs::directory_iterator it(folder, code), end; !code && it != end;
                 it.increment(code)) {
                std::error_code entryCode;
                if (it->symlink_status(entryCode).type() == fs::file_type::directory) {
                    pending.push_back(it->path());
                }
            }
        }
    }
    fs::remove_all(root, code);
    if (code) {
        if (error) {
            *error = QString::fromStdString(code.message());
        }
        return false;
    }
    return true;
}

} // namespace Kestrune
