#pragma once

#include <cstdint>
#include <string>

namespace tokenkit {

// A file written without a name in its target's folder (or under a temporary name beside the
// target where the file system cannot do that) and named only by commit(), without ever
// replacing an existing file. Until then (and whenever commit() is not reached) the target does
// not exist; the destructor removes the unnamed or temporary file.
//
// The folder is opened once, when the file is made, and the name is given and the temporary
// file removed in that folder: renaming it or taking its write permission meanwhile leaves no
// stray file behind.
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
    // in the meantime or the disk or the folder refuses.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error) const;
    template <typename WriteSome>
    void writeFully(const void* data, size_t size, WriteSome writeSome);
    bool openUnnamed();
    void openTemporary();
    int giveName();

    std::string m_target;
    std::string m_folder;
    std::string m_name;
    std::string m_tempName; // empty while the file has no name
    int m_folderFd = -1;
    int m_fd = -1;
    uint64_t m_written = 0;
    bool m_committed = false;
};

} // namespace tokenkit
