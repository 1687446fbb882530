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

// Gives `from` the name `to` in the same folder unless `to` exists, atomically where the
// system can.
int renameNoReplace(int folder, const char* from, const char* to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#elif defined(__APPLE__)
    if (::renameatx_np(folder, from, folder, to, RENAME_EXCL) == 0)
        return 0;
    if (errno != ENOTSUP)
        return errno;
#endif
    // A hard link fails when the name exists, so nothing is overwritten here either.
    if (::linkat(folder, from, folder, to, 0) != 0)
        return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

} // namespace

AtomicOutputFile::AtomicOutputFile(std::string targetPath)
    : m_target(std::move(targetPath))
    , m_folder(folderOf(m_target))
    , m_name(fileNameOf(m_target)) {
    if (m_target.empty() || m_target.back() == '/')
        throw SigningError("The output path \"" + m_target + "\" does not name a file");
    m_folderFd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0)
        fail("The output folder \"" + m_folder + "\" cannot take a new file", errno);
    // The destructor does not run for a constructor that throws.
    try {
        struct stat info {};
        if (::fstatat(m_folderFd, m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            throw SigningError("The output file \"" + m_target + "\" already exists");
        if (!openUnnamed())
            openTemporary();
    } catch (...) {
        ::close(m_folderFd);
        throw;
    }
}

AtomicOutputFile::~AtomicOutputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_tempName.empty())
        ::unlinkat(m_folderFd, m_tempName.c_str(), 0);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

// A file without a name vanishes by itself when it is closed uncommitted.
bool AtomicOutputFile::openUnnamed() {
#ifdef O_TMPFILE
    m_fd = ::openat(m_folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        return true;
    // File systems without unnamed files answer with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail("The output folder \"" + m_folder + "\" cannot take a new file", errno);
#endif
    return false;
}

void AtomicOutputFile::openTemporary() {
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        unsigned char random[6];
        if (RAND_bytes(random, sizeof random) != 1)
            throwOpenSslError("No random name could be made for the temporary file");
        m_tempName = "." + m_name + "." + toHex(random, sizeof random) + ".part";
        m_fd =
            ::openat(m_folderFd, m_tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) {
            m_tempName.clear();
            fail("The output folder \"" + m_folder + "\" cannot take a new file", errno);
        }
    }
    if (m_fd < 0) {
        m_tempName.clear();
        fail("No temporary file could be made in \"" + m_folder + "\"", EEXIST);
    }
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

// Returns 0 or the error of the failed step.
int AtomicOutputFile::giveName() {
    if (!m_tempName.empty())
        return renameNoReplace(m_folderFd, m_tempName.c_str(), m_name.c_str());
    // An unnamed file is linked through its descriptor; linkat fails when the name exists.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (::linkat(AT_FDCWD, self.c_str(), m_folderFd, m_name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
#ifdef AT_EMPTY_PATH
    if (errno == ENOENT && ::linkat(m_fd, "", m_folderFd, m_name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
#endif
    return errno;
}

void AtomicOutputFile::commit() {
    if (::fsync(m_fd) != 0)
        fail("The signed file could not be saved", errno);
    if (const int error = giveName()) {
        if (error == EEXIST)
            throw SigningError("The output file \"" + m_target + "\" already exists");
        fail("The signed file could not be named \"" + m_target + "\"", error);
    }
    m_committed = true;
    const int closed = ::close(m_fd);
    const int closeError = errno;
    m_fd = -1;
    if (closed != 0) {
        // The file is named but may be incomplete: take the name back.
        ::unlinkat(m_folderFd, m_name.c_str(), 0);
        fail("The signed file could not be saved", closeError);
    }
    // The new name is durable only once the folder is flushed too.
    ::fsync(m_folderFd);
}

} // namespace tokenkit
