#pragma once

#include <unistd.h>

namespace Kestrune {

// Owns one open file descriptor (a file or a folder) and closes it when it goes.
class FileHandle {
public:
    explicit FileHandle(int fd = -1)
        : m_fd(fd) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Closes the descriptor held so far and takes fd.
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace Kestrune
