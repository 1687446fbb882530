/*
 * Reads a whole file through one descriptor. The open refuses a trailing link and never waits.
 * fstat on that same descriptor decides whether it is a regular file within the limit, and the
 * read loop keeps the buffer at most one byte past the limit. Every failure leaves bytes empty and
 * says why in errorString, so isRead() is the only test callers need.
 */
#include "BoundedFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BoundedFile {

namespace {

// Owns one descriptor and closes it when read() returns by any path; the negative value of a
// failed open is left alone.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a FIFO");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    return QStringLiteral("not a regular file");
}

} // namespace

Contents read(const QString& path, qint64 maximumSize) {
    Contents contents;
    const QByteArray name = QFile::encodeName(path);
    const Descriptor fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        contents.openError = errno;
        // O_NOFOLLOW answers a link at the end of the path with ELOOP.
        contents.errorString = contents.openError == ELOOP ? QStringLiteral("it is a symbolic link")
                                                           : qt_error_string(contents.openError);
        return contents;
    }
    // fstat on the opened descriptor rather than stat on the path, so a file swapped in after the
    // open cannot change the answer.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        contents.errorString = qt_error_string(errno);
        return contents;
    }
    if (!S_ISREG(status.st_mode)) {
        contents.errorString = QStringLiteral("it is %1").arg(kindOf(status.st_mode));
        return contents;
    }
    if (status.st_size > maximumSize) {
        contents.errorString = QStringLiteral("it is larger than %1 bytes").arg(maximumSize);
        return contents;
    }
    // The file may grow while it is read: one byte past the limit is enough to know.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        // A full buffer that already holds more than maximumSize bytes means the file grew past
        // the limit; otherwise the buffer doubles, capped at maximumSize + 1. For example, a
        // 10-byte file with a 100-byte limit gets a buffer of 11, reads 10, then reads 0 and is
        // truncated to 10; had it grown to 11, the buffer would become min(22, 101) = 22.
        if (filled == bytes.size()) {
            if (filled > maximumSize) {
                contents.errorString =
                    QStringLiteral("it is larger than %1 bytes").arg(maximumSize);
                return contents;
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, maximumSize + 1));
        }
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) {
                continue;
            }
            contents.errorString = qt_error_string(errno);
            return contents;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    bytes.truncate(filled);
    contents.bytes = bytes;
    return contents;
}

} // namespace BoundedFile
