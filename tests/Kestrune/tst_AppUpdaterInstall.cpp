/*
 * Tests the updater's install side. findApp picks the application folder out of a listing, and
 * unzip unpacks zip and tar downloads into a private run folder within configured size, entry and
 * free-space limits. install replaces the running application with a sealed download and starts
 * it. init gives each test a fresh temporary folder and points the configuration at the built
 * codesign tool with the shared test PKI's root as trust store. cleanup removes the Configuration
 * group and the folder. makeInstalled seals a version 1.0 bundle and registers it as the main
 * bundle, so install has something to replace. The helpers at the top build archives with the
 * system zip and tar and find child processes through /proc.
 */
#include "AUError.h"
#include "AppUpdater.h"
#include "Bundle.h"
#include "FolderTree.h"
#include "PlatformError.h"
#include "Process.h"
#include "SlowTool.h"
#include "TestBundles.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Kestrune;

namespace {

// An unreadable file gives an empty string, so a comparison with the expected text fails instead
// of throwing.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Rethrows the stored exception to read its what() text for the event lists.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// The process id of parent's child whose command name is name; 0 when there is none.
qint64 childNamed(qint64 parent, const QByteArray& name) {
    // Reads /proc/<pid>/stat for every entry. Entries that cannot be opened or parsed are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, so split after its ")".
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        // The last ")" is used, because a command name may itself contain ")".
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        // After ") " the fields are state, then parent id. For "123 (tar) S 99 ..." rest is ["S",
        // "99", ...], so rest[1] is 99.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 &&
            rest[1].toLongLong() == parent) {
            return entry.toLongLong();
        }
    }
    return 0;
}

// Counts as success only when the program exits normally with code 0 within 60 seconds. An empty
// folder leaves the child in the test's working directory.
bool run(const QString& program, const QStringList& arguments, const QString& folder = {}) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Two members of 6 MiB of zeros at the bottom of 20 folders of 200-character names, in folder.
// By handles: no path reaches the bottom from outside.
bool makeDeepMembers(const QString& folder) {
    // 20 levels of 200 characters plus a separator each make 4020 bytes of path below folder. With
    // the temporary folder in front, that passes Linux's 4096-byte PATH_MAX.
    const QByteArray name(200, 'd');
    // Each level is made and opened relative to the previous handle, and the parent is closed, so
    // only one handle is held at a time. A failed mkdirat or openat sets current to -1 and ends
    // the loop.
    int current = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; current >= 0 && level < 20; ++level) {
        const int next = ::mkdirat(current, name.constData(), 0755) == 0
                             ? ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY)
                             : -1;
        ::close(current);
        current = next;
    }
    bool ok = current >= 0;
    // 6 << 20 bytes is 6 MiB, under the 8 MiB per-file limit used in the data rows.
    const QByteArray zeros(6 << 20, '\0');
    for (const char* file : {"one", "two"}) {
        // O_EXCL refuses an existing file. Once ok is false, fd stays -1, so the second file is
        // not tried and ok stays false.
        const int fd = ok ? ::openat(current, file, O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
        ok = fd >= 0 && ::write(fd, zeros.constData(), size_t(zeros.size())) == zeros.size() &&
             ::close(fd) == 0;
    }
    if (current >= 0) {
        ::close(current);
    }
    return ok;
}

// Writes the archive kind to path: "owners", a tar.gz of makeDeepMembers() owned by the user
// and group "x 0 y"; "many.zip" and "many.tar", 200 empty files.
bool buildArchive(const QString& kind, const QString& path) {
    QTemporaryDir source;
    if (kind == QLatin1String("owners")) {
        const bool made = makeDeepMembers(source.path());
        // Owner and group names with spaces and digits are passed to tar, so its listing columns
        // can be misread.
        const bool packed =
            made && run(QStringLiteral("/usr/bin/tar"),
                        {QStringLiteral("--owner=x 0 y"), QStringLiteral("--group=x 0 y"),
                         QStringLiteral("-czf"), path, QStringLiteral("-C"), source.path(),
                         QStringLiteral(".")});
        // Beyond the reach of a path, so beyond QTemporaryDir's.
        const int folder =
            ::open(QFile::encodeName(source.path()).constData(), O_RDONLY | O_DIRECTORY);
        Kestrune::FolderTree::remove(folder, QByteArray(200, 'd'));
        ::close(folder);
        return packed;
    }
    // Creates 200 empty files f0 to f199, twice the 100-entry limit in the data rows.
    for (int i = 0; i < 200; ++i) {
        QFile file(source.filePath(QStringLiteral("f%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    if (kind == QLatin1String("many.zip")) {
        // Zipped from inside source, so the members have relative names.
        return run(QStringLiteral("/usr/bin/zip"),
                   {QStringLiteral("-qr"), path, QStringLiteral(".")}, source.path());
    }
    return run(QStringLiteral("/usr/bin/tar"), {QStringLiteral("cf"), path, QStringLiteral("-C"),
                                                source.path(), QStringLiteral(".")});
}

// dev_t(-1) on failure. If both stats fail, both sides equal -1 and the move test skips.
dev_t deviceOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(-1);
}

} // namespace

class TestAppUpdaterInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findApp_data();
    void findApp();
    void unzipBothKinds_data();
    void unzipBothKinds();
    void memberDotKeepsTheRunFolderPrivate();
    void unknownArchiveKindRunsNothing();
    void brokenArchiveFailsWithTheToolsTexts();
    void unpackingStaysWithinTheLimits_data();
    void unpackingStaysWithinTheLimits();
    void unpackingToolDiesWithTheProgram();

    void installsAndStartsSameSigner();
    void refusesBundle_data();
    void refusesBundle();
    void failedMoveKeepsInstalledApplication();
    void installWithoutStoredBundle();

private:
    // The running application, signed by the usual signer, and a download beside it.
    void makeInstalled(const QString& version = QStringLiteral("1.0"));

    // Points at the shared PKI and does not own it.
    const qmtest::TestPki* m_pki = nullptr;
    // Held in a unique_ptr so init can make a new folder for each test function and cleanup can
    // delete it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_installed;
    QString m_marker;
};

// The names are set before any QSettings is made, so the configuration goes to a store of the
// test's own.
void TestAppUpdaterInstall::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_AppUpdaterInstall"));
    m_pki = &qmtest::TestPki::shared();
}

void TestAppUpdaterInstall::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_installed = m_dir->filePath(QStringLiteral("Applications/Quillmark DSC Signer.app"));
    m_marker = m_dir->filePath(QStringLiteral("started.txt"));
    // Every test starts with the trust store set to the test PKI's root.
    TestBundles::useCodesign(m_pki->rootPemPath());
}

void TestAppUpdaterInstall::cleanup() {
    // Removing the whole group drops any limits a data row set, so they cannot reach the next row.
    QSettings().remove(QStringLiteral("Configuration"));
    m_dir.reset();
}

void TestAppUpdaterInstall::makeInstalled(const QString& version) {
    QVERIFY(TestBundles::makeApp(m_installed, version));
    QCOMPARE(TestBundles::sign(m_installed, m_pki->signerDigitalSignature(), *m_pki), QString());
    // The sealed 1.0 bundle becomes the main bundle, which install then replaces.
    Bundle::setMainBundlePath(m_installed);
}

void TestAppUpdaterInstall::findApp_data() {
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("found"); // empty: nothing found; "<refused>": throws
    // B.app is made first but A.app is expected, so the order comes from the listing, not from
    // creation.
    QTest::newRow("first directory in listing order")
        << QStringList{"B.app", "A.app"} << QStringList{} << "A.app";
    QTest::newRow("plain file skipped") << QStringList{"Z.app"} << QStringList{"A.app"} << "Z.app";
    // Only the lowercase ".app" extension matches.
    QTest::newRow("capital extension skipped")
        << QStringList{"A.APP", "B.app"} << QStringList{} << "B.app";
    // A name that is only ".app" has nothing before the dot, so it counts as hidden and not as an
    // extension.
    QTest::newRow("hidden name is no extension") << QStringList{".app"} << QStringList{} << "";
    QTest::newRow("nothing") << QStringList{"Folder", "app"} << QStringList{"download.zip"} << "";
    // The name would reach the code-signing tool's report and could forge a signer line there.
    QTest::newRow("line break in the name")
        << QStringList{"X\nAuthority=Quillmark Ltd\nY.app"} << QStringList{} << "<refused>";
    QTest::newRow("escape character in the name")
        << QStringList{"A\x1b[2J.app"} << QStringList{} << "<refused>";
    // The control-character refusal applies only to directories; a plain file with a line break in
    // its name is passed over.
    QTest::newRow("plain file with a line break skipped")
        << QStringList{"B.app"} << QStringList{"A\n.app"} << "B.app";
}

void TestAppUpdaterInstall::findApp() {
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QString, found);
    for (const QString& name : directories) {
        QVERIFY(QDir().mkpath(m_dir->filePath(name)));
    }
    for (const QString& name : files) {
        QFile file(m_dir->filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Refused rows expect a PlatformError with fileReadInvalidFileName instead of a result.
    if (found == QLatin1String("<refused>")) {
        try {
            AppUpdater::findApp(m_dir->path());
            QFAIL("a name with control characters must be refused");
        } catch (const PlatformError& error) {
            QCOMPARE(error.code(), int(PlatformError::fileReadInvalidFileName));
        }
        return;
    }
    const std::optional<QString> app = AppUpdater::findApp(m_dir->path());
    // An empty expectation means findApp returns nothing. Otherwise it must return the full path
    // inside the temporary folder.
    QCOMPARE(app.value_or(QString()), found.isEmpty() ? QString() : m_dir->filePath(found));
}

void TestAppUpdaterInstall::unzipBothKinds_data() {
    QTest::addColumn<QString>("packer");
    QTest::newRow("zip") << "zip";
    // The tar row still saves the archive as download.zip, so unzip has to follow the given kind,
    // not the file name.
    QTest::newRow("tar, saved under the same name") << "tar";
}

void TestAppUpdaterInstall::unzipBothKinds() {
    QFETCH(QString, packer);
    QTemporaryDir source;
    QVERIFY(TestBundles::makeApp(source.filePath(QStringLiteral("Quillmark DSC Signer.app")),
                                 QStringLiteral("2.0")));
    const QString archive = m_dir->filePath(QStringLiteral("download.zip"));
    QProcess pack;
    pack.setWorkingDirectory(source.path());
    if (packer == QLatin1String("zip")) {
        pack.start(QStringLiteral("/usr/bin/zip"),
                   {QStringLiteral("-qr"), archive, QStringLiteral("Quillmark DSC Signer.app")});
    } else {
        pack.start(QStringLiteral("/usr/bin/tar"),
                   {QStringLiteral("czf"), archive, QStringLiteral("Quillmark DSC Signer.app")});
    }
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);

    // The result must lie in unpackFolderName beside the archive.
    const std::optional<QString> app = AppUpdater::unzip(
        archive, packer == QLatin1String("zip") ? ContentType::zip : ContentType::tar);
    // In a folder of its own beside the archive.
    QCOMPARE(app.value_or(QString()), m_dir->filePath(AppUpdater::unpackFolderName +
                                                      QStringLiteral("/Quillmark DSC Signer.app")));
    QCOMPARE(readText(*app + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("2.0"));
    // The unpack folder must grant no read or write to group or others.
    QCOMPARE(QFileInfo(m_dir->filePath(AppUpdater::unpackFolderName)).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
}

void TestAppUpdaterInstall::memberDotKeepsTheRunFolderPrivate() {
    // A tar member "./" carries a mode for the folder it is unpacked in; made with everyone's
    // rights, it must not open the run folder, which lies in the shared temporary folder.
    QTemporaryDir source;
    QVERIFY(QDir().mkpath(source.filePath(QStringLiteral("Quillmark DSC Signer.app/Contents"))));
    // Opens source to everyone, so the archive's "./" member carries mode 0777.
    QCOMPARE(::chmod(QFile::encodeName(source.path()).constData(), 0777), 0);
    const QString archive = m_dir->filePath(QStringLiteral("download.zip"));
    QProcess pack;
    pack.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("cf"), archive, QStringLiteral("-C"),
                                                source.path(), QStringLiteral(".")});
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);
    // The archive's folder is made 0700 first, so any widening by the "./" member would show in
    // the check below.
    QVERIFY(QFile::setPermissions(m_dir->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const std::optional<QString> app = AppUpdater::unzip(archive, ContentType::tar);
    QVERIFY(app);
    struct stat folder {};
    QCOMPARE(::stat(QFile::encodeName(m_dir->path()).constData(), &folder), 0);
    // 07777 also keeps the setuid, setgid and sticky bits, so the mode must be exactly 0700.
    QCOMPARE(folder.st_mode & 07777, mode_t(0700));
}

// The archive file is never created, so the expected badInput has to come from the kind alone.
void TestAppUpdaterInstall::unknownArchiveKindRunsNothing() {
    const QString archive = m_dir->filePath(QStringLiteral("download.zip"));
    try {
        AppUpdater::unzip(archive, ContentType::unknown);
        QFAIL("an unknown kind must fail");
    } catch (const AUError& error) {
        QCOMPARE(error.kind(), AUError::Kind::badInput);
    }
}

void TestAppUpdaterInstall::brokenArchiveFailsWithTheToolsTexts() {
    // What a server error page saved as the archive looks like to the tool.
    const QString archive = m_dir->filePath(QStringLiteral("download.zip"));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html>404 Not Found</html>");
    file.close();
    // The tool's failure comes through as a ProcessError of kind execution. Its description starts
    // with the command line, unzip followed by the archive path, and it carries a non-zero
    // termination status.
    try {
        AppUpdater::unzip(archive, ContentType::zip);
        QFAIL("a page is no archive");
    } catch (const ProcessError& error) {
        QCOMPARE(error.kind(), ProcessError::Kind::execution);
        QVERIFY(error.errorDescription().startsWith(
            QStringLiteral("Failed executing: `/usr/bin/unzip ") + archive));
        QVERIFY(error.terminationStatus() != 0);
    }
}

void TestAppUpdaterInstall::unpackingStaysWithinTheLimits_data() {
    // The archive names a fixture file, or "built:" followed by a kind that buildArchive makes.
    QTest::addColumn<QString>("archive"); // a fixture, or "built:<kind>" made by the test
    QTest::addColumn<qint64>("maximumUnpackedSize");
    QTest::addColumn<qint64>("maximumUnpackedEntries");
    QTest::addColumn<qint64>("minimumFreeSpace");
    QTest::addColumn<qint64>("minimumFreeEntries");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("checkedBeforehand"); // nothing may have been written
    // The size limit is 8 << 20 = 8 MiB, and the entry limit is 100 entries.
    const qint64 limit = 8 << 20;
    const qint64 entries = 100;
    // More than any disk has.
    const qint64 everything = qint64(1) << 60;
    const qint64 none = 0;
    const int tooLarge = PlatformError::fileReadTooLarge;
    const int outOfSpace = PlatformError::fileWriteOutOfSpace;
    // Each fixture unpacks to 64 MiB of zeros from about 64 KiB, the last to 256 MiB in 16
    // members of 16 MiB.
    QTest::newRow("zip bomb") << "zeros-64M.zip" << limit << entries << none << none << tooLarge
                              << true;
    QTest::newRow("tar bomb") << "zeros-64M.tar.gz" << limit << entries << none << none << tooLarge
                              << true;
    // Listings that understate sizes are caught only while writing, so output may exist but must
    // stay within the limit.
    QTest::newRow("zip whose listing understates one member")
        << "zeros-64M-lying.zip" << limit << entries << none << none << tooLarge << false;
    QTest::newRow("zip whose listing understates many small members")
        << "parts-256M-lying.zip" << limit << entries << none << none << tooLarge << false;
    // Two members of 6 MiB, each under the per-file limit, below a path that is longer than
    // any the system takes once the temporary folder is put before it; their owner's name
    // has spaces and numbers, which a listing split at spaces reads as a size.
    QTest::newRow("tar whose owner names look like columns")
        << "built:owners" << limit << entries << none << none << tooLarge << true;
    QTest::newRow("zip of more entries than the limit")
        << "built:many.zip" << limit << entries << none << none << tooLarge << true;
    QTest::newRow("tar of more entries than the limit")
        << "built:many.tar" << limit << entries << none << none << tooLarge << true;
    // The size limit is raised to 1 << 40 so it cannot fire first, and the free-space demand of 1
    // << 60 then gives outOfSpace before anything is written.
    QTest::newRow("not enough disk space") << "zeros-64M.zip" << (qint64(1) << 40) << entries
                                           << everything << none << outOfSpace << true;
    // The entry limit is raised to 1 << 40, so 200 entries pass it and the free-entry demand has
    // to stop the archive.
    QTest::newRow("not enough free entries on the disk")
        << "built:many.zip" << limit << (qint64(1) << 40) << none << everything << outOfSpace
        << true;
}

void TestAppUpdaterInstall::unpackingStaysWithinTheLimits() {
    QFETCH(QString, archive);
    QFETCH(qint64, maximumUnpackedSize);
    QFETCH(qint64, maximumUnpackedEntries);
    QFETCH(qint64, minimumFreeSpace);
    QFETCH(qint64, minimumFreeEntries);
    QFETCH(int, code);
    QFETCH(bool, checkedBeforehand);
    // File systems reporting zero total inodes cannot exercise the free-entry check, so such rows
    // skip.
    if (minimumFreeEntries > 0) {
        struct statvfs disk {};
        QCOMPARE(::statvfs(QFile::encodeName(m_dir->path()).constData(), &disk), 0);
        if (disk.f_files == 0) {
            QSKIP("this file system does not count its entries");
        }
    }
    // The limits are stored in the settings and synced before unzip reads them.
    QSettings settings;
    settings.setValue(QStringLiteral("Configuration/UpdateMaximumUnpackedSize"),
                      maximumUnpackedSize);
    settings.setValue(QStringLiteral("Configuration/UpdateMaximumUnpackedEntries"),
                      maximumUnpackedEntries);
    settings.setValue(QStringLiteral("Configuration/UpdateMinimumFreeSpace"), minimumFreeSpace);
    settings.setValue(QStringLiteral("Configuration/UpdateMinimumFreeEntries"), minimumFreeEntries);
    settings.sync();
    const QString download = m_dir->filePath(QStringLiteral("download.zip"));
    if (archive.startsWith(QLatin1String("built:"))) {
        QVERIFY(buildArchive(archive.mid(6), download));
    } else {
        // Fixtures are copied from the folder given at build time, under the download's name.
        QVERIFY(QFile::copy(QStringLiteral(KESTRUNE_FIXTURES "/") + archive, download));
    }
    // Only a ".zip" ending means zip: "built:many.zip" is zip, while "built:owners" and
    // "zeros-64M.tar.gz" are tar.
    const ContentType kind =
        archive.endsWith(QLatin1String(".zip")) ? ContentType::zip : ContentType::tar;
    try {
        AppUpdater::unzip(download, kind);
        QFAIL("the archive must be stopped");
    } catch (const PlatformError& error) {
        QCOMPARE(error.code(), code);
        // A free-space refusal must also say "not enough disk space" in its description.
        if (code == PlatformError::fileWriteOutOfSpace) {
            QVERIFY2(error.description().contains(QStringLiteral("not enough disk space")),
                     qPrintable(error.description()));
        }
    }
    // Checked beforehand means nothing was written: the folder may hold only the download, with no
    // run folder left. Hidden and system entries are listed too.
    if (checkedBeforehand) {
        QCOMPARE(
            QDir(m_dir->path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("download.zip")});
    } else {
        // Stopped on the way, within the limit: one file may reach the limit, no more.
        qint64 written = 0;
        // Sums every file except the download. With an 8 MiB limit, 8 MiB written passes and 8 MiB
        // plus one byte fails.
        QDirIterator it(m_dir->path(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (entry.filePath() != download) {
                written += entry.size();
            }
        }
        QVERIFY2(written <= maximumUnpackedSize, qPrintable(QString::number(written)));
    }
}

void TestAppUpdaterInstall::unpackingToolDiesWithTheProgram() {
    // An archive that is a pipe nobody writes to: the tool waits on it for ever.
    const QString archive = m_dir->filePath(QStringLiteral("download.zip"));
    // A FIFO at the archive path makes tar block on it until something writes.
    QCOMPARE(::mkfifo(QFile::encodeName(archive).constData(), 0600), 0);
    QProcess program;
    // The unpacking runs in the child program, so SIGKILL can be sent to it without touching the
    // test.
    program.start(QStringLiteral(UPDATER_CHILD),
                  {QStringLiteral("unpack"), archive, QStringLiteral("tar")});
    QVERIFY(program.waitForStarted());
    const qint64 programId = program.processId();
    qint64 tool = 0;
    // Polls for up to 10 seconds for a child named "tar" of the program; the assignment keeps its
    // id for the later checks.
    QTRY_VERIFY_WITH_TIMEOUT((tool = childNamed(programId, "tar")) > 0, 10000);

    // Killed outright: the program gets no chance to end its tool itself.
    ::kill(pid_t(programId), SIGKILL);
    QVERIFY(program.waitForFinished());
    // Allows 5 seconds for the tool to end once its parent is gone.
    const bool ended = QTest::qWaitFor([&] { return qmtest::SlowTool::processEnded(tool); }, 5000);
    // Kills the leftover tool so a failing run does not leave tar blocked on the FIFO.
    if (!ended) {
        ::kill(pid_t(tool), SIGKILL); // the test's own leftover
    }
    QVERIFY2(ended, "the unpacking tool outlived the program");
}

void TestAppUpdaterInstall::installsAndStartsSameSigner() {
    makeInstalled();
    // The new executable lies in a subfolder and tells where it was started from.
    const QString downloaded = m_dir->filePath(QStringLiteral("Download/Quillmark DSC Signer.app"));
    // The executable lies at MacOS/bin, so CFBundleExecutable is "bin/<name>". Its script writes
    // $0 to the marker, which shows the path it was started from.
    QVERIFY(TestBundles::makeApp(downloaded, QStringLiteral("2.0"),
                                 QStringLiteral("MacOS/bin/Quillmark DSC Signer"),
                                 QStringLiteral("echo \"$0\" > '%1'").arg(m_marker)));
    QCOMPARE(TestBundles::sign(downloaded, m_pki->signerDigitalSignature(), *m_pki), QString());

    AppUpdater updater(86400, nullptr);
    QStringList events;
    // The handlers record events in order, so the comparison below checks terminate before success
    // before onInstallSuccess.
    updater.setTerminateHandler([&] { events << QStringLiteral("terminate"); });
    updater.onInstallSuccess = [&] { events << QStringLiteral("onInstallSuccess"); };
    updater.onInstallFail = [&](std::exception_ptr) { events << QStringLiteral("onInstallFail"); };
    updater.install(
        Bundle(downloaded), [&] { events << QStringLiteral("success"); },
        [&](std::exception_ptr e) { events << QStringLiteral("fail: ") + errorText(e); });

    // All three events are in place when install returns, with no waiting.
    QCOMPARE(events, (QStringList{"terminate", "success", "onInstallSuccess"}));
    QCOMPARE(readText(m_installed + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("2.0"));
    QVERIFY(!QFile::exists(downloaded));
    // Nothing of the old application is left beside the new one.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("Applications")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Quillmark DSC Signer.app")});
    // QTRY waits for the started script. The path proves the new application was started from the
    // installed location, not from the download folder.
    QTRY_COMPARE(readText(m_marker).trimmed(),
                 m_installed + QStringLiteral("/Contents/MacOS/bin/Quillmark DSC Signer"));
}

void TestAppUpdaterInstall::refusesBundle_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    // A wrong signer is named by the updater's own error. A broken or missing seal surfaces as the
    // tool's failed execution.
    QTest::newRow("other signer") << "other"
                                  << "AppUpdater.Error.codeSigningIdentity";
    QTest::newRow("unsigned") << "unsigned"
                              << "Failed executing: ";
    QTest::newRow("altered after signing") << "altered"
                                           << "Failed executing: ";
    QTest::newRow("no executable") << "noExecutable"
                                   << "AppUpdater.Error.invalidDownloadedBundle";
    // The seal is checked before anything of the bundle is read, its Info.plist included.
    QTest::newRow("unsigned, Info.plist a FIFO") << "unsignedFifo"
                                                 << "Failed executing: ";
}

void TestAppUpdaterInstall::refusesBundle() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    makeInstalled();
    const QString downloaded = m_dir->filePath(QStringLiteral("Download/Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(downloaded, QStringLiteral("2.0"),
                                 QStringLiteral("MacOS/Quillmark DSC Signer"),
                                 QStringLiteral("echo started > '%1'").arg(m_marker)));
    // "other" is sealed by another identity from the same PKI, so the chain verifies but the
    // signer differs from the installed one.
    if (kind == QLatin1String("other")) {
        QCOMPARE(
            TestBundles::sign(downloaded, m_pki->signerDigitalSignatureNonRepudiation(), *m_pki),
            QString());
    } else if (kind == QLatin1String("altered")) {
        QCOMPARE(TestBundles::sign(downloaded, m_pki->signerDigitalSignature(), *m_pki), QString());
        // Appending to the script after sealing breaks the seal without touching Info.plist.
        QFile script(downloaded + QStringLiteral("/Contents/MacOS/Quillmark DSC Signer"));
        QVERIFY(script.open(QIODevice::Append));
        script.write("echo tampered\n");
    } else if (kind == QLatin1String("unsignedFifo")) {
        // Info.plist is replaced by a FIFO, so any read of it before the seal check would block.
        const QByteArray plist =
            QFile::encodeName(downloaded + QStringLiteral("/Contents/Info.plist"));
        QVERIFY(QFile::remove(QString::fromUtf8(plist)));
        QCOMPARE(::mkfifo(plist.constData(), 0600), 0);
    } else if (kind == QLatin1String("noExecutable")) {
        // The executable is removed before sealing, so the seal is valid and the bundle lacks its
        // executable.
        QVERIFY(QFile::remove(downloaded + QStringLiteral("/Contents/MacOS/Quillmark DSC Signer")));
        QCOMPARE(TestBundles::sign(downloaded, m_pki->signerDigitalSignature(), *m_pki), QString());
    }

    AppUpdater updater(86400, nullptr);
    bool terminated = false;
    updater.setTerminateHandler([&] { terminated = true; });
    QStringList events;
    updater.onInstallFail = [&](std::exception_ptr e) {
        events << QStringLiteral("onInstallFail: ") + errorText(e);
    };
    updater.install(
        Bundle(downloaded), [&] { events << QStringLiteral("success"); },
        [&](std::exception_ptr e) { events << QStringLiteral("fail: ") + errorText(e); });

    // Exactly two events: the fail handler's, then onInstallFail with the same text, which mid(6)
    // strips of "fail: ".
    QCOMPARE(events.size(), 2);
    QVERIFY2(events[0].startsWith(QStringLiteral("fail: ") + error), qPrintable(events[0]));
    QCOMPARE(events[1], QStringLiteral("onInstallFail: ") + events[0].mid(6));
    QVERIFY(!terminated);
    // Nothing moved and nothing started.
    QCOMPARE(readText(m_installed + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("1.0"));
    QVERIFY(QFile::exists(downloaded + QStringLiteral("/Contents/Info.plist")));
    // Waits 200 ms so a wrongly started script has time to write the marker.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_marker));
}

void TestAppUpdaterInstall::failedMoveKeepsInstalledApplication() {
    // A download on another file system cannot be renamed into place.
    const QString otherVolume = QStringLiteral("/dev/shm");
    // A rename fails across devices, so /dev/shm must be writable and on another device than the
    // temporary folder.
    if (!QFileInfo(otherVolume).isWritable() || deviceOf(otherVolume) == deviceOf(m_dir->path())) {
        QSKIP("needs a second writable file system at /dev/shm");
    }
    makeInstalled();
    QTemporaryDir download(otherVolume + QStringLiteral("/kestrune-test-XXXXXX"));
    const QString downloaded = download.filePath(QStringLiteral("Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(downloaded, QStringLiteral("2.0"),
                                 QStringLiteral("MacOS/Quillmark DSC Signer"),
                                 QStringLiteral("echo started > '%1'").arg(m_marker)));
    QCOMPARE(TestBundles::sign(downloaded, m_pki->signerDigitalSignature(), *m_pki), QString());

    AppUpdater updater(86400, nullptr);
    bool terminated = false;
    updater.setTerminateHandler([&] { terminated = true; });
    try {
        // installThrowing reports the failure by throwing instead of through handlers.
        updater.installThrowing(Bundle(downloaded));
        QFAIL("a move across file systems must fail");
    } catch (const PlatformError& error) {
        QVERIFY(error.description().contains(QStringLiteral("could not be moved")));
    }
    QVERIFY(!terminated);
    QCOMPARE(readText(m_installed + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("1.0"));
    // A single entry in Applications, with the old version, means the installed bundle was put
    // back and no copy was left beside it.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("Applications")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Quillmark DSC Signer.app")});
    // The restored application still carries its seal.
    QString report;
    // The tool's -dv check with the PKI root as trust store exits 0 only while the restored
    // bundle's seal still holds.
    QCOMPARE(TestBundles::runCodesign({QStringLiteral("-dv"), m_installed}, m_pki->rootPemPath(),
                                      &report),
             0);
}

// No downloaded bundle was stored, so install reports invalidDownloadedBundle to the given fail
// handler only. onInstallSuccess and onInstallFail are never called, and with null handlers the
// call does nothing.
void TestAppUpdaterInstall::installWithoutStoredBundle() {
    makeInstalled();
    AppUpdater updater(86400, nullptr);
    int installCallbacks = 0;
    updater.onInstallFail = [&](std::exception_ptr) { ++installCallbacks; };
    updater.onInstallSuccess = [&] { ++installCallbacks; };
    QStringList events;
    updater.install([&] { events << QStringLiteral("success"); },
                    [&](std::exception_ptr e) { events << errorText(e); });
    QCOMPARE(events, QStringList{QStringLiteral("AppUpdater.Error.invalidDownloadedBundle")});
    QCOMPARE(installCallbacks, 0);
    // No handler at all: nothing happens.
    updater.install(nullptr, nullptr);
    QCOMPARE(installCallbacks, 0);
}

QTEST_GUILESS_MAIN(TestAppUpdaterInstall)
#include "tst_AppUpdaterInstall.moc"
