/*
 * Runs scripts/install twice for a user whose home, data, config and prefix folders all lie in a
 * temporary directory. It then checks what the script left behind: the desktop entry's scheme,
 * icon and quoted Exec line, and the executable program. It also checks the hicolor icon copies
 * and that xdg-mime and mimeapps.list name the entry as the scheme's default handler.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The install step: the bundle is put in place, its desktop entry registers the program's URL
// scheme, and xdg-mime names it the scheme's default handler, all for the current user.
class TestInstallScript : public QObject {
    Q_OBJECT
private slots:
    void installsAndRegistersTheScheme();

private:
    static QProcessEnvironment environment(const QTemporaryDir& home);
};

// Starts from an empty environment and carries over only PATH, so the script and xdg-mime read and
// write only inside the temporary home. The space in PREFIX forces the Exec line to quote the
// program's path.
QProcessEnvironment TestInstallScript::environment(const QTemporaryDir& home) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PREFIX"), home.filePath(QStringLiteral("prefix with space")));
    env.insert(QStringLiteral("BUILD_DIR"), QStringLiteral(QM_TEST_BUILD_DIR));
    return env;
}

void TestInstallScript::installsAndRegistersTheScheme() {
    QTemporaryDir home;
    QProcess install;
    install.setProcessEnvironment(environment(home));
    // Twice: a second install replaces the first in place.
    for (int run = 0; run < 2; ++run) {
        install.start(QStringLiteral("bash"),
                      {QStringLiteral(QM_TEST_SOURCE_DIR "/scripts/install")});
        // A run still going after 60 seconds fails the test here instead of hanging it.
        QVERIFY(install.waitForFinished(60000));
        // On failure the script's standard error becomes the test message.
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    }

    const QString entryPath =
        home.filePath(QStringLiteral("share/applications/com.quillmark.DSCSigner.desktop"));
    QFile raw(entryPath);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(raw.readAll());
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    QVERIFY(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/quillmark-dsc-signer;\n")));
    QVERIFY(text.contains(QStringLiteral("\nIcon=com.quillmark.DSCSigner\n")));

    // Exec names the installed program (quoted, since its path has spaces) and passes the URL.
    const QString executable = home.filePath(
        QStringLiteral("prefix with space/lib/quillmark-dsc-signer/"
                       "Quillmark DSC Signer.app/Contents/MacOS/Quillmark DSC Signer"));
    QVERIFY2(text.contains(QStringLiteral("Exec=\"") + executable + QStringLiteral("\" %u\n")),
             qPrintable(text));
    QVERIFY(QFileInfo(executable).isExecutable());
    // Four levels up from Contents/MacOS is lib/quillmark-dsc-signer, and no "Quillmark DSC
    // Signer.app.new" folder may remain beside the installed bundle after the second run.
    QVERIFY(
        !QDir(QFileInfo(executable).absolutePath() + QStringLiteral("/../../../"
                                                                    "Quillmark DSC Signer.app.new"))
             .exists());

    // The icon the entry names, in the user's hicolor theme: every size the bundle carries,
    // byte for byte, and the drawing.
    const QString resources = QStringLiteral(QM_TEST_BUNDLE_DIR "/Contents/Resources/AppIcon/");
    const QString theme = home.filePath(QStringLiteral("share/icons/hicolor/"));
    for (int side : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString size = QStringLiteral("%1x%1").arg(side);
        QFile installed(theme + size + QStringLiteral("/apps/com.quillmark.DSCSigner.png"));
        QVERIFY2(installed.open(QIODevice::ReadOnly), qPrintable(installed.fileName()));
        QFile shipped(resources + size + QStringLiteral(".png"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        // The installed PNG must match the bundle's file of the same size byte for byte, not just
        // exist.
        QCOMPARE(installed.readAll(), shipped.readAll());
    }
    QVERIFY(QFile::exists(theme + QStringLiteral("scalable/apps/com.quillmark.DSCSigner.svg")));

    QProcess query;
    // The query gets the same environment, so xdg-mime reads the temporary XDG_CONFIG_HOME and not
    // the real user's settings.
    query.setProcessEnvironment(environment(home));
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"),
                 QStringLiteral("x-scheme-handler/quillmark-dsc-signer")});
    QVERIFY(query.waitForFinished(30000));
    QCOMPARE(query.readAllStandardOutput().trimmed(),
             QByteArray("com.quillmark.DSCSigner.desktop"));

    // The association is also written to mimeapps.list under the temporary XDG_CONFIG_HOME, the
    // file the query above reads.
    QFile mimeApps(home.filePath(QStringLiteral("config/mimeapps.list")));
    QVERIFY(mimeApps.open(QIODevice::ReadOnly));
    QVERIFY(mimeApps.readAll().contains(
        "x-scheme-handler/quillmark-dsc-signer=com.quillmark.DSCSigner.desktop"));
}

// Only processes and files are involved here, so the test runs without a QApplication.
QTEST_GUILESS_MAIN(TestInstallScript)
#include "tst_InstallScript.moc"
