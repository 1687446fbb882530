#pragma once

#include <cstdint>
#include <string>

namespace tokenkit {

// A file written under a temporary name beside its target and moved into place only by
// commit(), without ever replacing an existing file. Until then (and whenever commit() is not
// reached) the target does not exist; the destructor removes the temporary file.
class AtomicOutputFile {
public:
    // Throws SigningError when the target exists or its folder cannot take a new file.
    explicit AtomicOutputFile(std::string targetPath);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    void write(const void* data, size_t size);
    void writeAt(uint64_t offset, const void* data, size_t size);
    uint64_t size() const { return m_written; }

    // Flushes to disk and gives the file its name; throws SigningError when the name was taken
    // in the meantime or the disk refuses.
    void commit();

    const std::string& temporaryPath() const { return m_tempPath; }

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    template <typename WriteSome>
    void writeFully(const void* data, size_t size, WriteSome writeSome);

    std::string m_target;
    std::string m_tempPath;
    int m_fd = -1;
    uint64_t m_written = 0;
    bool m_committed = false;
};

} // namespace tokenkit
