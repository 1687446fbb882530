#include "AppUpdater.h"
#include "FileAccessPrivileges.h"
#include "RunFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <climits>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

using namespace Kestrune;
namespace fs = std::filesystem;

namespace {

const QByteArray kNotUtf8 = "caf\xe9.txt";

QStringList runFoldersIn(const QString& folder) {
    return QDir(folder).entryList({RunFolder::namePrefix + u'*'},
                                  QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

bool writeFile(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return fd >= 0 && ::close(fd) == 0 && ok;
}

bool exists(const QByteArray& path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0;
}

// What an archive can leave: a folder without write rights, one without any rights, both with
// a file inside, and a name that is not UTF-8.
bool fillLikeAnArchive(const QByteArray& folder) {
    return ::mkdir(folder + "/locked", 0755) == 0 &&
           writeFile(folder + "/locked/inside.txt", "x") &&
           ::mkdir(folder + "/closed", 0755) == 0 &&
           writeFile(folder + "/closed/inside.txt", "x") && writeFile(folder + '/' + kNotUtf8, "x");
}

// A chain of folders whose path is longer than any the system takes (PATH_MAX), made by
// handles; the deepest holds a file and gets mode.
bool fillBeyondAnyPath(const QByteArray& folder, mode_t mode) {
    const QByteArray name(200, 'd');
    int current = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; current >= 0 && level < PATH_MAX / 200 + 5; ++level) {
        const int next = ::mkdirat(current, name.constData(), 0755) == 0
                             ? ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY)
                             : -1;
        ::close(current);
        current = next;
    }
    if (current < 0) {
        return false;
    }
    const int file = ::openat(current, "inside.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool ok = file >= 0 && ::write(file, "x", 1) == 1 && ::close(file) == 0 &&
                    ::fchmod(current, mode) == 0;
    ::close(current);
    return ok;
}

bool closeUp(const QByteArray& folder) {
    return ::chmod(folder + "/locked", 0555) == 0 && ::chmod(folder + "/closed", 0) == 0;
}

bool setAge(const QByteArray& path, int seconds) {
    struct timeval times[2] = {};
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return ::lutimes(path.constData(), times) == 0;
}

// The user the children run as: the test's own when it is an ordinary user, nobody when it
// runs as root (root may remove what an ordinary user may not, and would hide the fault).
struct OrdinaryUser {
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};

OrdinaryUser ordinaryUser() {
    OrdinaryUser user;
    if (::geteuid() != 0) {
        user.uid = ::geteuid();
        user.gid = ::getegid();
        user.found = true;
    } else if (const passwd* nobody = ::getpwnam("nobody")) {
        user.uid = nobody->pw_uid;
        user.gid = nobody->pw_gid;
        user.found = nobody->pw_uid != 0;
    }
    return user;
}

// Gives path and everything below it to user; nothing to do when the test is that user.
bool giveTo(const QByteArray& path, const OrdinaryUser& user) {
    if (::geteuid() == user.uid) {
        return true;
    }
    std::error_code error;
    if (::lchown(path.constData(), user.uid, user.gid) != 0) {
        return false;
    }
    if (!fs::is_directory(fs::symlink_status(path.toStdString(), error))) {
        return true;
    }
    for (fs::recursive_directory_iterator it(path.toStdString(), error), end; !error && it != end;
         it.increment(error)) {
        if (::lchown(it->path().c_str(), user.uid, user.gid) != 0) {
            return false;
        }
    }
    return !error;
}

struct ChildResult {
    bool ran = false;
    QString output;
};

// Runs UpdaterChild as user with tmp as its temporary folder and home.
ChildResult runChild(const OrdinaryUser& user, const QString& tmp, const QStringList& arguments) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.insert(QStringLiteral("HOME"), tmp);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp);
    child.setProcessEnvironment(environment);
    const uid_t uid = user.uid;
    const gid_t gid = user.gid;
    child.setChildProcessModifier([uid, gid] {
        if (::geteuid() != uid &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(125);
        }
    });
    child.start(QStringLiteral(UPDATER_CHILD), arguments);
    ChildResult result;
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        result.output = QString::fromUtf8(child.readAllStandardOutput() +
                                          child.readAllStandardError()) +
                        QStringLiteral(" (exit %1)").arg(child.exitCode());
        return result;
    }
    result.ran = true;
    result.output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return result;
}

} // namespace

class TestRunFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void makesALockedPrivateFolder();
    void setAsideKeepsTheLock();
    void treesBeyondAnyPathGo_data();
    void treesBeyondAnyPathGo();
    void runFolderGoesWhateverTheArchiveHolds_data();
    void runFolderGoesWhateverTheArchiveHolds();
    void staleFoldersAreSwept();
    void updaterStartSweeps();

private:
    // A folder the ordinary user may enter and write in, as its temporary folder.
    QString userTemp();

    std::unique_ptr<QTemporaryDir> m_dir;
    OrdinaryUser m_user;
};

void TestRunFolder::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_RunFolder"));
    m_user = ordinaryUser();
}

void TestRunFolder::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Enterable by the ordinary user, whose folders live below.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ExeGroup |
                                                     QFile::ExeOther));
}

QString TestRunFolder::userTemp() {
    const QString path = m_dir->filePath(QStringLiteral("user-tmp"));
    if (!QDir().mkpath(path) || !giveTo(QFile::encodeName(path), m_user)) {
        return {};
    }
    return path;
}

void TestRunFolder::makesALockedPrivateFolder() {
    auto folder = std::make_unique<RunFolder>(m_dir->path());
    QVERIFY2(folder->isValid(), qPrintable(folder->errorString()));
    QVERIFY(QFileInfo(folder->path()).fileName().startsWith(RunFolder::namePrefix));
    QCOMPARE(QFileInfo(folder->path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    // Held while it lives: nobody else gets its lock.
    const int fd = ::open(QFile::encodeName(folder->path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) != 0);
    const QByteArray path = QFile::encodeName(folder->path());
    QVERIFY(fillLikeAnArchive(path));
    QVERIFY(closeUp(path));
    folder.reset();
    ::close(fd);
    QVERIFY(!exists(path));
}

void TestRunFolder::setAsideKeepsTheLock() {
    RunFolder folder(m_dir->path());
    QVERIFY2(folder.isValid(), qPrintable(folder.errorString()));
    const QByteArray made = QFile::encodeName(folder.path());
    folder.setAside();
    const QByteArray aside = QFile::encodeName(folder.path());
    QVERIFY(aside != made);
    QVERIFY(!exists(made));
    // Still a run folder by name, so a sweep would take it should its removal fail.
    QVERIFY(QFileInfo(folder.path()).fileName().startsWith(RunFolder::namePrefix));
    const int fd = ::open(aside.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) != 0);
    folder.remove();
    QVERIFY(!exists(aside));
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0); // the lock went with it
    ::close(fd);
}

void TestRunFolder::treesBeyondAnyPathGo_data() {
    QTest::addColumn<bool>("sweep"); // else the run's own end
    QTest::addColumn<int>("mode");   // of the deepest folder, which holds a file
    QTest::newRow("end of a run, read-only folder") << false << 0555;
    QTest::newRow("end of a run, folder without rights") << false << 0;
    QTest::newRow("sweep, read-only folder") << true << 0555;
    QTest::newRow("sweep, folder without rights") << true << 0;
}

void TestRunFolder::treesBeyondAnyPathGo() {
    // Root would remove what the modes keep an ordinary user from.
    QM_RUN_WHERE_FILE_PERMISSIONS_BIND();
    QFETCH(bool, sweep);
    QFETCH(int, mode);
    std::unique_ptr<RunFolder> run;
    QByteArray path;
    if (sweep) {
        path = QFile::encodeName(m_dir->path() + u'/' + RunFolder::namePrefix) + "left";
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
    } else {
        run = std::make_unique<RunFolder>(m_dir->path());
        QVERIFY2(run->isValid(), qPrintable(run->errorString()));
        path = QFile::encodeName(run->path());
    }
    QVERIFY(fillBeyondAnyPath(path, mode_t(mode)));
    if (sweep) {
        QVERIFY(setAge(path, 3600));
        QCOMPARE(RunFolder::sweepStale(m_dir->path()), 1);
    } else {
        run.reset();
    }
    QVERIFY(!exists(path));
    QCOMPARE(runFoldersIn(m_dir->path()), QStringList());
}

void TestRunFolder::runFolderGoesWhateverTheArchiveHolds_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("outcome"); // the start of the run's error
    const QString noApp = QStringLiteral("AppUpdater.Error.unzipFailed");
    QTest::newRow("read-only folder") << "read-only-folder.tar" << noApp;
    // What the run cannot read it cannot measure, and it stops there.
    QTest::newRow("folder without any rights")
        << "no-access-folder.tar"
        << "The unpacked update could not be measured: closed: ";
    QTest::newRow("name that is not UTF-8") << "non-utf8-name.tar" << noApp;
}

void TestRunFolder::runFolderGoesWhateverTheArchiveHolds() {
    QFETCH(QString, archive);
    QFETCH(QString, outcome);
    if (!m_user.found) {
        QSKIP("no ordinary user to run the update as: root would remove what an ordinary user "
              "cannot, so the run would prove nothing");
    }
    const QString tmp = userTemp();
    QVERIFY(!tmp.isEmpty());
    // A whole run as an ordinary user, the archive being the download. It holds no
    // application, so the run fails; its folder must go all the same.
    const ChildResult result =
        runChild(m_user, tmp,
                 {QStringLiteral("run"), QStringLiteral(KESTRUNE_FIXTURES "/") + archive,
                  QStringLiteral("tar")});
    if (!result.ran && result.output.endsWith(QStringLiteral("(exit 125)"))) {
        QSKIP("cannot drop to an ordinary user here");
    }
    QVERIFY2(result.ran, qPrintable(result.output));
    QVERIFY2(result.output.startsWith(outcome), qPrintable(result.output));
    QCOMPARE(runFoldersIn(tmp), QStringList());
}

void TestRunFolder::staleFoldersAreSwept() {
    if (!m_user.found) {
        QSKIP("no ordinary user to sweep as: root would remove what an ordinary user cannot");
    }
    const QString tmp = userTemp();
    QVERIFY(!tmp.isEmpty());
    const QByteArray base = QFile::encodeName(tmp) + '/';
    const QByteArray prefix = base + QFile::encodeName(RunFolder::namePrefix);
    const int hour = 3600;

    // Left by a killed program, with what an archive leaves.
    const QByteArray stale = prefix + "stale";
    QCOMPARE(::mkdir(stale.constData(), 0700), 0);
    QVERIFY(fillLikeAnArchive(stale));
    // Made a moment ago: its run may not have locked it yet.
    const QByteArray fresh = prefix + "fresh";
    QCOMPARE(::mkdir(fresh.constData(), 0700), 0);
    // Old, but a run of another process holds it.
    const QByteArray held = prefix + "held";
    QCOMPARE(::mkdir(held.constData(), 0700), 0);
    // A link by that name, to a folder of the user's.
    const QByteArray target = base + "precious";
    QCOMPARE(::mkdir(target.constData(), 0700), 0);
    QVERIFY(writeFile(target + "/keep.txt", "x"));
    const QByteArray link = prefix + "link";
    QCOMPARE(::symlink(target.constData(), link.constData()), 0);
    // Not a run folder at all.
    const QByteArray other = base + "Other-folder";
    QCOMPARE(::mkdir(other.constData(), 0700), 0);
    QVERIFY(giveTo(QFile::encodeName(tmp), m_user));
    // Another user's, which the sweep leaves alone even where it could remove it.
    const QByteArray foreign = prefix + "foreign";
    const bool withForeign = ::geteuid() == 0;
    if (withForeign) {
        QCOMPARE(::mkdir(foreign.constData(), 0700), 0);
        QVERIFY(setAge(foreign, hour));
    }
    QVERIFY(closeUp(stale));
    for (const QByteArray& path : {stale, held, link, other}) {
        QVERIFY(setAge(path, hour));
    }
    const int heldFd = ::open(held.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(heldFd >= 0);
    QCOMPARE(::flock(heldFd, LOCK_EX | LOCK_NB), 0);

    const ChildResult result = runChild(m_user, tmp, {QStringLiteral("sweep")});
    ::close(heldFd);
    if (!result.ran && result.output.endsWith(QStringLiteral("(exit 125)"))) {
        QSKIP("cannot drop to an ordinary user here");
    }
    QVERIFY2(result.ran, qPrintable(result.output));
    QCOMPARE(result.output, QStringLiteral("ok"));

    QVERIFY(!exists(stale));
    QVERIFY(exists(fresh));
    QVERIFY(exists(held));
    QVERIFY(exists(link));
    QVERIFY(exists(target + "/keep.txt"));
    QVERIFY(exists(other));
    if (withForeign) {
        QVERIFY(exists(foreign));
    }
}

void TestRunFolder::updaterStartSweeps() {
    // The updater's start sweeps the program's own temporary folder.
    const QByteArray stale = QFile::encodeName(QDir::tempPath() + u'/' + RunFolder::namePrefix +
                                               QUuid::createUuid().toString(QUuid::Id128));
    QCOMPARE(::mkdir(stale.constData(), 0700), 0);
    QVERIFY(fillLikeAnArchive(stale));
    QVERIFY(closeUp(stale));
    QVERIFY(setAge(stale, 3600));
    {
        AppUpdater updater(86400, nullptr);
    }
    QVERIFY(!exists(stale));
}

QTEST_GUILESS_MAIN(TestRunFolder)
#include "tst_RunFolder.moc"
