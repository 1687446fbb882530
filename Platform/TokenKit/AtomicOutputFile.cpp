#include "AtomicOutputFile.h"

#include "OpenSslSupport.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tokenkit {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives `from` the name `to` unless `to` exists, atomically where the system can.
int renameNoReplace(const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#elif defined(__APPLE__)
    if (::renamex_np(from, to, RENAME_EXCL) == 0)
        return 0;
    if (errno != ENOTSUP)
        return errno;
#endif
    // A hard link fails when the name exists, so nothing is overwritten here either.
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}

} // namespace

AtomicOutputFile::AtomicOutputFile(std::string targetPath)
    : m_target(std::move(targetPath)) {
    if (m_target.empty() || m_target.back() == '/')
        throw SigningError("The output path \"" + m_target + "\" does not name a file");
    struct stat info {};
    if (::lstat(m_target.c_str(), &info) == 0)
        throw SigningError("The output file \"" + m_target + "\" already exists");

    const std::string folder = folderOf(m_target);
    const std::string name = fileNameOf(m_target);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        unsigned char random[6];
        if (RAND_bytes(random, sizeof random) != 1)
            throwOpenSslError("No random name could be made for the temporary file");
        m_tempPath = folder + "/." + name + "." + toHex(random, sizeof random) + ".part";
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            fail("The output folder \"" + folder + "\" cannot take a new file", errno);
    }
    if (m_fd < 0)
        fail("No temporary file could be made in \"" + folder + "\"", EEXIST);
}

AtomicOutputFile::~AtomicOutputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_tempPath.empty())
        ::unlink(m_tempPath.c_str());
}

void AtomicOutputFile::fail(const std::string& what, int error) const {
    throw SigningError(what + ": " + std::strerror(error));
}

template <typename WriteSome>
void AtomicOutputFile::writeFully(const void* data, size_t size, WriteSome writeSome) {
    // Short writes and interrupted calls are normal on pipes and some file systems.
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = writeSome(p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("The signed file could not be written", errno);
        }
        p += n;
        size -= size_t(n);
    }
}

void AtomicOutputFile::write(const void* data, size_t size) {
    writeFully(data, size, [this](const char* p, size_t left) {
        const ssize_t n = ::write(m_fd, p, left);
        if (n > 0)
            m_written += uint64_t(n);
        return n;
    });
}

void AtomicOutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
    writeFully(data, size, [this, &offset](const char* p, size_t left) {
        const ssize_t n = ::pwrite(m_fd, p, left, off_t(offset));
        if (n > 0)
            offset += uint64_t(n);
        return n;
    });
}

void AtomicOutputFile::commit() {
    if (::fsync(m_fd) != 0)
        fail("The signed file could not be saved", errno);
    if (::close(m_fd) != 0) {
        m_fd = -1;
        fail("The signed file could not be saved", errno);
    }
    m_fd = -1;
    if (const int error = renameNoReplace(m_tempPath.c_str(), m_target.c_str())) {
        if (error == EEXIST)
            throw SigningError("The output file \"" + m_target + "\" already exists");
        fail("The signed file could not be named \"" + m_target + "\"", error);
    }
    m_committed = true;
    // The new name is durable only once the folder is flushed too.
    const int folder = ::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace tokenkit
