#include "AUError.h"
#include "AppUpdater.h"
#include "Bundle.h"
#include "PlatformError.h"
#include "Process.h"
#include "TestBundles.h"
#include "TestPki.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Kestrune;

namespace {

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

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
    void unknownArchiveKindRunsNothing();
    void brokenArchiveFailsWithTheToolsTexts();

    void installsAndStartsSameSigner();
    void refusesBundle_data();
    void refusesBundle();
    void failedMoveKeepsInstalledApplication();
    void installWithoutStoredBundle();

private:
    // The running application, signed by the usual signer, and a download beside it.
    void makeInstalled(const QString& version = QStringLiteral("1.0"));

    const qmtest::TestPki* m_pki = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_installed;
    QString m_marker;
};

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
    TestBundles::useCodesign(m_pki->rootPemPath());
}

void TestAppUpdaterInstall::cleanup() {
    QSettings().remove(QStringLiteral("Configuration"));
    m_dir.reset();
}

void TestAppUpdaterInstall::makeInstalled(const QString& version) {
    QVERIFY(TestBundles::makeApp(m_installed, version));
    QCOMPARE(TestBundles::sign(m_installed, m_pki->signerDigitalSignature(), *m_pki), QString());
    Bundle::setMainBundlePath(m_installed);
}

void TestAppUpdaterInstall::findApp_data() {
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("found"); // empty: nothing found
    QTest::newRow("first directory in listing order")
        << QStringList{"B.app", "A.app"} << QStringList{} << "A.app";
    QTest::newRow("plain file skipped") << QStringList{"Z.app"} << QStringList{"A.app"} << "Z.app";
    QTest::newRow("capital extension skipped")
        << QStringList{"A.APP", "B.app"} << QStringList{} << "B.app";
    QTest::newRow("hidden name is no extension") << QStringList{".app"} << QStringList{} << "";
    QTest::newRow("nothing") << QStringList{"Folder", "app"} << QStringList{"download.zip"} << "";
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
    const std::optional<QString> app =
        AppUpdater::findApp(m_dir->filePath(QStringLiteral("download.zip")));
    QCOMPARE(app.value_or(QString()), found.isEmpty() ? QString() : m_dir->filePath(found));
}

void TestAppUpdaterInstall::unzipBothKinds_data() {
    QTest::addColumn<QString>("packer");
    QTest::newRow("zip") << "zip";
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

    const std::optional<QString> app = AppUpdater::unzip(
        archive, packer == QLatin1String("zip") ? ContentType::zip : ContentType::tar);
    QCOMPARE(app.value_or(QString()), m_dir->filePath(QStringLiteral("Quillmark DSC Signer.app")));
    QCOMPARE(readText(*app + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("2.0"));
}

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

void TestAppUpdaterInstall::installsAndStartsSameSigner() {
    makeInstalled();
    // The new executable lies in a subfolder and tells where it was started from.
    const QString downloaded = m_dir->filePath(QStringLiteral("Download/Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(downloaded, QStringLiteral("2.0"),
                                 QStringLiteral("MacOS/bin/Quillmark DSC Signer"),
                                 QStringLiteral("echo \"$0\" > '%1'").arg(m_marker)));
    QCOMPARE(TestBundles::sign(downloaded, m_pki->signerDigitalSignature(), *m_pki), QString());

    AppUpdater updater(86400, nullptr);
    QStringList events;
    updater.setTerminateHandler([&] { events << QStringLiteral("terminate"); });
    updater.onInstallSuccess = [&] { events << QStringLiteral("onInstallSuccess"); };
    updater.onInstallFail = [&](std::exception_ptr) { events << QStringLiteral("onInstallFail"); };
    updater.install(
        Bundle(downloaded), [&] { events << QStringLiteral("success"); },
        [&](std::exception_ptr e) { events << QStringLiteral("fail: ") + errorText(e); });

    QCOMPARE(events, (QStringList{"terminate", "success", "onInstallSuccess"}));
    QCOMPARE(readText(m_installed + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("2.0"));
    QVERIFY(!QFile::exists(downloaded));
    // Nothing of the old application is left beside the new one.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("Applications")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Quillmark DSC Signer.app")});
    QTRY_COMPARE(readText(m_marker).trimmed(),
                 m_installed + QStringLiteral("/Contents/MacOS/bin/Quillmark DSC Signer"));
}

void TestAppUpdaterInstall::refusesBundle_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("other signer") << "other"
                                  << "AppUpdater.Error.codeSigningIdentity";
    QTest::newRow("unsigned") << "unsigned"
                              << "Failed executing: ";
    QTest::newRow("altered after signing") << "altered"
                                           << "Failed executing: ";
    QTest::newRow("no executable") << "noExecutable"
                                   << "AppUpdater.Error.invalidDownloadedBundle";
}

void TestAppUpdaterInstall::refusesBundle() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    makeInstalled();
    const QString downloaded = m_dir->filePath(QStringLiteral("Download/Quillmark DSC Signer.app"));
    QVERIFY(TestBundles::makeApp(downloaded, QStringLiteral("2.0"),
                                 QStringLiteral("MacOS/Quillmark DSC Signer"),
                                 QStringLiteral("echo started > '%1'").arg(m_marker)));
    if (kind == QLatin1String("other")) {
        QCOMPARE(TestBundles::sign(downloaded, m_pki->signerNonRepudiation(), *m_pki), QString());
    } else if (kind == QLatin1String("altered")) {
        QCOMPARE(TestBundles::sign(downloaded, m_pki->signerDigitalSignature(), *m_pki), QString());
        QFile script(downloaded + QStringLiteral("/Contents/MacOS/Quillmark DSC Signer"));
        QVERIFY(script.open(QIODevice::Append));
        script.write("echo tampered\n");
    } else if (kind == QLatin1String("noExecutable")) {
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

    QCOMPARE(events.size(), 2);
    QVERIFY2(events[0].startsWith(QStringLiteral("fail: ") + error), qPrintable(events[0]));
    QCOMPARE(events[1], QStringLiteral("onInstallFail: ") + events[0].mid(6));
    QVERIFY(!terminated);
    // Nothing moved and nothing started.
    QCOMPARE(readText(m_installed + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("1.0"));
    QVERIFY(QFile::exists(downloaded + QStringLiteral("/Contents/Info.plist")));
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_marker));
}

void TestAppUpdaterInstall::failedMoveKeepsInstalledApplication() {
    // A download on another file system cannot be renamed into place.
    const QString otherVolume = QStringLiteral("/dev/shm");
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
        updater.installThrowing(Bundle(downloaded));
        QFAIL("a move across file systems must fail");
    } catch (const PlatformError& error) {
        QVERIFY(error.description().contains(QStringLiteral("could not be moved")));
    }
    QVERIFY(!terminated);
    QCOMPARE(readText(m_installed + QStringLiteral("/Contents/Resources/version.txt")),
             QStringLiteral("1.0"));
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("Applications")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Quillmark DSC Signer.app")});
    // The restored application still carries its seal.
    QString report;
    QCOMPARE(TestBundles::runCodesign({QStringLiteral("-dv"), m_installed}, m_pki->rootPemPath(),
                                      &report),
             0);
}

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
