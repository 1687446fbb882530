/*
 * Builds small application bundles on disk for the updater tests and seals them with the codesign
 * tool the build places in the plug-in bundle. makeApp writes Info.plist, a shell-script
 * executable and a version file. sign and the tests' own verifications go through runCodesign,
 * which starts the tool as a child process with a controlled trust store. useCodesign stores the
 * tool path and trust store in QSettings, where the plug-in's configuration is read.
 */
#include "TestBundles.h"

#include "PropertyList.h"
#include "TestPki.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

namespace TestBundles {

namespace {

// Parent folders are made first. If mkpath fails the open fails too, so false covers both cases. A
// short write also gives false.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

QString codesignTool() {
    return QStringLiteral(QM_TEST_BUNDLE_DIR) +
           QStringLiteral("/Contents/PlugIns/Kestrune.bundle/Contents/Helpers/codesign");
}

bool makeApp(const QString& path, const QString& version, const QString& executable,
             const QString& script) {
    // section(u'/', 1) keeps everything after the first slash, so "MacOS/bin/X" becomes "bin/X"
    // and CFBundleExecutable is relative to the MacOS folder.
    const QString executableName = executable.section(u'/', 1);
    const QVariantMap info{{"CFBundleIdentifier", "com.quillmark.DSCSigner"},
                           {"CFBundleExecutable", executableName},
                           {"CFBundleShortVersionString", version}};
    const QString exePath = path + QStringLiteral("/Contents/") + executable;
    if (!writeFile(path + QStringLiteral("/Contents/Info.plist"), PropertyList::writeXml(info)) ||
        !writeFile(exePath, "#!/bin/sh\n" + script.toUtf8() + "\n") ||
        !writeFile(path + QStringLiteral("/Contents/Resources/version.txt"), version.toUtf8())) {
        return false;
    }
    // The owner may read, write and run the file, the group may read and run it, and others get
    // nothing.
    return QFile::setPermissions(exePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup);
}

// Success comes back as an empty string, which is why callers compare the result with QString().
// The empty trust store means the tool runs without CODESIGN_TRUST_STORE.
QString sign(const QString& path, const qmtest::PkiIdentity& identity, const qmtest::TestPki& pki) {
    QString report;
    const int code = runCodesign(
        {QStringLiteral("-s"), identity.certPemPath, QStringLiteral("--key"), identity.keyPemPath,
         QStringLiteral("--certs"), pki.intermediate().certPemPath, QStringLiteral("-f"), path},
        QString(), &report);
    return code == 0 ? QString() : report;
}

// sync writes the values out at once instead of leaving them for a later flush.
void useCodesign(const QString& trustStore, const QString& tool) {
    QSettings settings;
    settings.setValue(QStringLiteral("Configuration/CodesignToolPath"), tool);
    settings.setValue(QStringLiteral("Configuration/CodeSigningTrustStore"), trustStore);
    settings.sync();
}

int runCodesign(const QStringList& arguments, const QString& trustStore, QString* report) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable is removed first, so a value inherited from the test's environment never
    // reaches the tool when trustStore is empty.
    environment.remove(QStringLiteral("CODESIGN_TRUST_STORE"));
    if (!trustStore.isEmpty()) {
        environment.insert(QStringLiteral("CODESIGN_TRUST_STORE"), trustStore);
    }
    process.setProcessEnvironment(environment);
    process.start(codesignTool(), arguments);
    // A timeout after 30 seconds, a crash or a failed start all return -1, which no exit code
    // matches. In those cases the report holds Qt's process error, not the tool's standard error.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        if (report) {
            *report = QStringLiteral("codesign did not run: ") + process.errorString();
        }
        return -1;
    }
    if (report) {
        *report = QString::fromUtf8(process.readAllStandardError());
    }
    return process.exitCode();
}

} // namespace TestBundles
