/*
 * Tests FolderTree's removal and measuring of folder trees that are built by handle with openat
 * and mkdirat, so that they can nest deeper than any path reaches. The removal cases build trees
 * whose folders lack rights, lie beyond PATH_MAX, hold a Latin-1 name or nest 3000 deep under a
 * 64-handle limit. Each checks that the tree is gone and that removing it a second time still
 * succeeds; links must be removed, not followed. The measuring cases hold allocated bytes and
 * entry counts to bounds and limits, and an unreadable folder must throw a PlatformError that
 * names it. The helpers return raw descriptors, which callers wrap in FileHandle.
 */
#include "FileAccessPrivileges.h"
#include "FileHandle.h"
#include "FolderTree.h"
#include "PlatformError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Kestrune;

namespace {

// A name of the longest kind a file system takes: 25 of them make a path longer than PATH_MAX.
const QByteArray kLongName(200, 'd');
// Each level adds 201 characters with its slash, so (PATH_MAX/200 + 5) levels exceed PATH_MAX
// whatever its value; the +5 covers the rounding down of the division.
constexpr int kBeyondAnyPath = PATH_MAX / 200 + 5;

int openFolder(const QString& path) {
    // Returns -1 on failure; with O_DIRECTORY the call also fails when the path is not a folder.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes levels nested folders named name in the open folder at and returns the deepest, open;
// -1 when one cannot be made. By handles, as no path could reach the bottom.
int makeChain(int at, int levels, const QByteArray& name) {
    // Duplicates at so the FileHandle closes its own copy and never the caller's handle.
    FileHandle current(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    // Stops early when openat failed. With zero levels the result is a duplicate of at itself,
    // which is how longLevels 0 makes middle the tree root.
    for (int i = 0; i < levels && current.get() >= 0; ++i) {
        if (::mkdirat(current.get(), name.constData(), 0755) != 0) {
            return -1;
        }
        // reset closes the level above, so only one handle per chain is open however deep it goes.
        current.reset(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY));
    }
    // Duplicated again because current closes on return; the caller owns the result.
    const int deepest = current.get() >= 0 ? ::fcntl(current.get(), F_DUPFD_CLOEXEC, 0) : -1;
    return deepest;
}

bool writeAt(int at, const char* name, const QByteArray& bytes) {
    // O_EXCL makes an existing name a failure, so only fresh files are written.
    const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // A short write counts as failure.
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close runs whenever open succeeded, before ok is looked at, so the handle never leaks.
    return fd >= 0 && ::close(fd) == 0 && ok;
}

bool existsAt(int at, const char* name) {
    struct stat status {};
    // Does not follow links, so a link counts as existing even when its target is gone.
    return ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Bytes that no file system stores in fewer blocks than their length.
QByteArray incompressible(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // A xorshift generator: from any nonzero seed the state never becomes zero, so the bytes never
    // settle into a run.
    quint32 state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return bytes;
}

// Lowers the limit of open handles while it lives.
class HandleLimit {
public:
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise it back.
    explicit HandleLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Restores the saved limit, so the lowering ends with the enclosing scope.
    ~HandleLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    struct rlimit m_saved {};
    bool m_ok = false;
};

} // namespace

class TestFolderTree : public QObject {
    Q_OBJECT
private slots:
    void removesWhatAnArchiveLeaves_data();
    void removesWhatAnArchiveLeaves();
    void removalFollowsNoLink();
    void measuresWhatTheDiskHolds_data();
    void measuresWhatTheDiskHolds();
    void unreadableFolderCannotBeMeasured();
};

void TestFolderTree::removesWhatAnArchiveLeaves_data() {
    QTest::addColumn<int>("longLevels");  // folders of 200-character names above the last
    QTest::addColumn<int>("shortLevels"); // then folders of one-character names
    QTest::addColumn<int>("lastMode");    // the last folder's, which holds two files
    QTest::addColumn<int>("rootMode");
    // 0555 allows listing but not unlinking, so the walk must add write rights; mode 0 forbids
    // listing as well.
    QTest::newRow("read-only folder") << 0 << 1 << 0555 << 0700;
    QTest::newRow("folder without any rights") << 0 << 1 << 0 << 0700;
    QTest::newRow("read-only folder beyond any path") << kBeyondAnyPath << 1 << 0555 << 0700;
    QTest::newRow("folder without rights beyond any path") << kBeyondAnyPath << 1 << 0 << 0700;
    // A tree of 0500 cannot lose its own entries until remove opens it up.
    QTest::newRow("read-only tree itself") << 0 << 1 << 0755 << 0500;
    // Far more levels than handles: a walk that holds one per level runs out.
    QTest::newRow("thousands of levels") << 0 << 3000 << 0 << 0700;
}

void TestFolderTree::removesWhatAnArchiveLeaves() {
    // Root would remove what the archive's modes keep its owner from; the walk must open them.
    QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    QFETCH(int, longLevels);
    QFETCH(int, shortLevels);
    QFETCH(int, lastMode);
    QFETCH(int, rootMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Stays open for the whole test; everything is reached relative to it, so no long path is ever
    // formed.
    const FileHandle parent(openFolder(dir.path()));
    QVERIFY(parent.get() >= 0);
    QCOMPARE(::mkdirat(parent.get(), "tree", 0755), 0);
    {
        // These handles close at the end of the block, before remove runs under the handle limit.
        const FileHandle root(::openat(parent.get(), "tree", O_RDONLY | O_DIRECTORY));
        const FileHandle middle(makeChain(root.get(), longLevels, kLongName));
        QVERIFY(middle.get() >= 0);
        const FileHandle last(makeChain(middle.get(), shortLevels, "s"));
        QVERIFY(last.get() >= 0);
        QVERIFY(writeAt(last.get(), "inside.txt", "x"));
        QVERIFY(writeAt(last.get(), "caf\xe9.txt", "x")); // Latin-1, not UTF-8
        // The mode changes come after the files are written, as a folder of mode 0 takes no new
        // files.
        QVERIFY(::fchmod(last.get(), mode_t(lastMode)) == 0);
        QVERIFY(::fchmod(root.get(), mode_t(rootMode)) == 0);
    }

    QString error;
    {
        // Set only after building, so that only remove runs with 64 handles.
        const HandleLimit limit(64);
        QVERIFY(limit.ok());
        QVERIFY2(FolderTree::remove(parent.get(), "tree", &error), qPrintable(error));
    }
    // Checked after the limit is restored.
    QVERIFY(!existsAt(parent.get(), "tree"));
    // Nothing there is no failure.
    QVERIFY(FolderTree::remove(parent.get(), "tree", &error));
}

void TestFolderTree::removalFollowsNoLink() {
    QTemporaryDir dir;
    const FileHandle parent(openFolder(dir.path()));
    QVERIFY(parent.get() >= 0);
    // Mode 0555 makes any opening-up by a walk that followed the link visible at the mode check.
    QCOMPARE(::mkdirat(parent.get(), "outside", 0555), 0);
    QCOMPARE(::mkdirat(parent.get(), "tree", 0700), 0);
    // From tree/link, ../outside resolves to the outside folder beside the tree.
    QCOMPARE(::symlinkat("../outside", parent.get(), "tree/link"), 0);
    // A link passed as the top name must be removed itself, leaving its target alone.
    QCOMPARE(::symlinkat("outside", parent.get(), "link-itself"), 0);
    QVERIFY(FolderTree::remove(parent.get(), "tree"));
    QVERIFY(FolderTree::remove(parent.get(), "link-itself"));
    QVERIFY(!existsAt(parent.get(), "tree"));
    QVERIFY(!existsAt(parent.get(), "link-itself"));
    struct stat status {};
    QCOMPARE(::fstatat(parent.get(), "outside", &status, 0), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0555)); // not opened up either
    ::fchmodat(parent.get(), "outside", 0700, 0);
}

void TestFolderTree::measuresWhatTheDiskHolds_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<qint64>("byteLimit");
    QTest::addColumn<qint64>("entryLimit");
    QTest::addColumn<qint64>("leastBytes");
    QTest::addColumn<qint64>("mostBytes");
    QTest::addColumn<qint64>("entries"); // -1: at most entryLimit + 1
    const qint64 mib = 1 << 20;
    // Stands for no limit and no upper bound.
    const qint64 none = std::numeric_limits<qint64>::max();
    QTest::newRow("file beyond any path")
        << "deep" << none << none << mib << none << qint64(kBeyondAnyPath + 1);
    QTest::newRow("link counts as itself, not as its target")
        << "link" << none << none << qint64(0) << qint64(64 << 10) << qint64(1);
    QTest::newRow("sparse file counts its blocks, not its length")
        << "sparse" << none << none << qint64(0) << mib << qint64(1);
    // At least the blocks of one such file each, measured below.
    QTest::newRow("one-byte files count their blocks")
        << "small" << none << none << qint64(0) << none << qint64(100);
    QTest::newRow("stops just past the entry limit")
        << "many" << none << qint64(10) << qint64(0) << none << qint64(11);
    QTest::newRow("stops just past the byte limit")
        << "large" << 5 * mib / 2 << none << 5 * mib / 2 << none << qint64(3);
}

void TestFolderTree::measuresWhatTheDiskHolds() {
    QFETCH(QString, content);
    QFETCH(qint64, byteLimit);
    QFETCH(qint64, entryLimit);
    QFETCH(qint64, leastBytes);
    QFETCH(qint64, mostBytes);
    QFETCH(qint64, entries);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tree"))));
    const FileHandle root(openFolder(dir.filePath(QStringLiteral("tree"))));
    QVERIFY(root.get() >= 0);
    if (content == QLatin1String("deep")) {
        const FileHandle deepest(makeChain(root.get(), kBeyondAnyPath, kLongName));
        QVERIFY(deepest.get() >= 0);
        // Incompressible, so the full MiB is allocated and the lower bound holds.
        QVERIFY(writeAt(deepest.get(), "payload", incompressible(1 << 20)));
    } else if (content == QLatin1String("link")) {
        QFile outside(dir.filePath(QStringLiteral("big")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write(incompressible(1 << 20));
        outside.close();
        QCOMPARE(::symlinkat("../big", root.get(), "link"), 0);
    } else if (content == QLatin1String("sparse")) {
        const int fd = ::openat(root.get(), "sparse", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    } else if (content == QLatin1String("small") || content == QLatin1String("many")) {
        // 1000 files against a limit of 10 make an early stop visible.
        const int count = content == QLatin1String("small") ? 100 : 1000;
        for (int i = 0; i < count; ++i) {
            QVERIFY(writeAt(root.get(), QByteArray::number(i).constData(), "x"));
        }
        if (content == QLatin1String("small")) {
            struct stat one {};
            QCOMPARE(::fstatat(root.get(), "0", &one, 0), 0);
            // st_blocks counts 512-byte units.
            if (one.st_blocks == 0) {
                QSKIP("this file system keeps a one-byte file in no block of its own");
            }
            // For example, 8 blocks per file gives 100 * 8 * 512 = 409600 bytes.
            leastBytes = count * qint64(one.st_blocks) * 512;
        }
    } else if (content == QLatin1String("large")) {
        for (int i = 0; i < 10; ++i) {
            QVERIFY(
                writeAt(root.get(), QByteArray::number(i).constData(), incompressible(1 << 20)));
        }
    }

    const FolderTree::Usage usage = FolderTree::measure(root.get(), {byteLimit, entryLimit});
    QVERIFY2(usage.allocatedBytes >= leastBytes, qPrintable(QString::number(usage.allocatedBytes)));
    QVERIFY2(usage.allocatedBytes <= mostBytes, qPrintable(QString::number(usage.allocatedBytes)));
    // A negative expectation only bounds the count by the entry limit.
    if (entries >= 0) {
        QCOMPARE(usage.entries, entries);
    } else {
        QVERIFY(usage.entries <= entryLimit + 1);
    }
}

void TestFolderTree::unreadableFolderCannotBeMeasured() {
    // What cannot be read cannot be counted, and an archive must not hide bytes that way.
    QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tree/closed"))));
    QFile inside(dir.filePath(QStringLiteral("tree/closed/inside")));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.write(incompressible(1 << 20));
    inside.close();
    // Empty permissions leave no read or search right for anyone.
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("tree/closed")), {}));
    const FileHandle root(openFolder(dir.filePath(QStringLiteral("tree"))));
    QVERIFY(root.get() >= 0);
    const qint64 none = std::numeric_limits<qint64>::max();
    try {
        FolderTree::measure(root.get(), {none, none});
        QFAIL("a folder that cannot be read must not count as empty");
    } catch (const PlatformError& error) {
        // The description must name the folder that could not be read.
        QCOMPARE(error.code(), int(PlatformError::fileReadUnknown));
        QVERIFY2(error.description().contains(QStringLiteral("closed")),
                 qPrintable(error.description()));
    }
    // Restores the owner's rights so the temporary folder can be deleted.
    QFile::setPermissions(dir.filePath(QStringLiteral("tree/closed")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(TestFolderTree)
#include "tst_FolderTree.moc"
