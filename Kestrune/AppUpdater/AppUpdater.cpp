#include "AppUpdater.h"

#include "AUError.h"
#include "AULog.h"
#include "CodeSigning.h"
#include "FileHandle.h"
#include "FolderTree.h"
#include "KestruneConfiguration.h"
#include "PlatformError.h"
#include "Process.h"
#include "RunFolder.h"
#include "URLSession.h"
#include "UpdateRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPromise>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Kestrune {

namespace {

const QString kFile = QStringLiteral(__FILE__);

QString optionalForm(const std::optional<QString>& value) {
    return value ? QStringLiteral("Optional(\"%1\")").arg(*value) : QStringLiteral("nil");
}

bool hasExecutable(const Bundle& bundle) {
    return !bundle.infoValue(QStringLiteral("CFBundleExecutable")).toString().isEmpty() &&
           QFileInfo(bundle.executablePath()).isFile();
}

QUrl archiveUrl() {
    QString base = KestruneConfiguration::string(KestruneConfiguration::archiveBaseUrlKey);
    if (!base.endsWith(u'/')) {
        base += u'/';
    }
    return QUrl(base + AppUpdater::archiveFileName, QUrl::StrictMode);
}

QList<QSslCertificate> downloadCaCertificates() {
    const QString path =
        KestruneConfiguration::path(KestruneConfiguration::downloadCaCertificatesKey);
    if (path.isEmpty()) {
        return {};
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
    if (certificates.isEmpty()) {
        qCWarning(lcMain, "no certificate authority could be read from %s", qUtf8Printable(path));
    }
    return certificates;
}

// What an archive's listing announces, before anything is written.
struct Announced {
    qint64 bytes = 0;
    qint64 entries = 0;
};

// Reads the listing: "unzip -Zt" ends with "<n> files, <bytes> bytes uncompressed, ...";
// "tar --numeric-owner -tv" gives one line per member: its mode, "uid/gid", its size, then the
// rest. With numbers for owners nothing before the size holds a space, so a name cannot shift
// it; a line of any other shape makes the whole listing unreadable, which counts as too large.
// Nothing when a zip listing has no total.
std::optional<Announced> announced(const QByteArray& listing, ContentType contentType) {
    constexpr qint64 unreadable = std::numeric_limits<qint64>::max();
    bool ok = false;
    if (contentType == ContentType::zip) {
        static const QRegularExpression total(
            QStringLiteral("(\\d+) files?, (\\d+) bytes? uncompressed"));
        const QRegularExpressionMatch match = total.match(QString::fromLatin1(listing));
        Announced result;
        bool bytesOk = false;
        result.entries = match.captured(1).toLongLong(&ok);
        result.bytes = match.captured(2).toLongLong(&bytesOk);
        return ok && bytesOk ? std::optional<Announced>(result) : std::nullopt;
    }
    static const QRegularExpression member(
        QStringLiteral("^[-a-zA-Z?][-rwxsStT]{9} \\d+/\\d+ +(?:(\\d+)|\\d+,\\d+) "));
    Announced result;
    for (const QByteArray& line : listing.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QRegularExpressionMatch match = member.match(QString::fromLatin1(line));
        if (!match.hasMatch()) {
            return Announced{unreadable, unreadable};
        }
        ++result.entries;
        // Devices give "major,minor" there; they hold no bytes.
        if (match.captured(1).isEmpty()) {
            continue;
        }
        const qint64 size = match.captured(1).toLongLong(&ok);
        if (!ok || result.bytes > unreadable - size) {
            return Announced{unreadable, unreadable};
        }
        result.bytes += size;
    }
    return result;
}

// The archive tools read default options from the environment; an option there could change
// what they write and where, or the listing's shape.
QProcessEnvironment toolEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TAR_OPTIONS", "UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"}) {
        environment.remove(QLatin1String(name));
    }
    return environment;
}

// What unpacking may take: at most the limits, and never the disk's last free bytes or
// entries.
class UnpackBudget {
public:
    explicit UnpackBudget(KestruneConfiguration::UpdateLimits limits)
        : m_limits(limits) {}

    // Before unpacking on the disk of the open folder: whether what the listing announces fits.
    void admit(const Announced& announced, int folder) const {
        if (announced.bytes > m_limits.maximumUnpackedSize) {
            throw tooLarge();
        }
        if (announced.entries > m_limits.maximumUnpackedEntries) {
            throw tooMany();
        }
        checkDisk(folder, announced.bytes, announced.entries);
    }

    // While and after unpacking into the open folder: whether what lies there still fits.
    void check(int folder) const {
        const FolderTree::Usage usage = FolderTree::measure(
            folder, {m_limits.maximumUnpackedSize, m_limits.maximumUnpackedEntries});
        if (usage.allocatedBytes > m_limits.maximumUnpackedSize) {
            throw tooLarge();
        }
        if (usage.entries > m_limits.maximumUnpackedEntries) {
            throw tooMany();
        }
        checkDisk(folder, 0, 0);
    }

    qint64 maximumUnpackedSize() const { return m_limits.maximumUnpackedSize; }

    PlatformError tooLarge() const {
        return PlatformError(
            PlatformError::cocoaDomain, PlatformError::fileReadTooLarge,
            QStringLiteral("The update archive unpacks to more than the limit of %1 bytes.")
                .arg(m_limits.maximumUnpackedSize));
    }

private:
    PlatformError tooMany() const {
        return PlatformError(
            PlatformError::cocoaDomain, PlatformError::fileReadTooLarge,
            QStringLiteral("The update archive unpacks to more than the limit of %1 entries.")
                .arg(m_limits.maximumUnpackedEntries));
    }

    // Whether bytes and entries more leave the disk its floors. A file system that does not
    // count entries (f_files 0) has no entry floor.
    void checkDisk(int folder, qint64 bytes, qint64 entries) const {
        struct statvfs status {};
        if (::fstatvfs(folder, &status) != 0) {
            return;
        }
        const qint64 available = qint64(status.f_bavail) * qint64(status.f_frsize);
        if (available - bytes < m_limits.minimumFreeSpace) {
            throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileWriteOutOfSpace,
                                QStringLiteral("There is not enough disk space to unpack the "
                                               "update: %1 bytes are needed, %2 are free.")
                                    .arg(bytes + m_limits.minimumFreeSpace)
                                    .arg(available));
        }
        const qint64 availableEntries = qint64(status.f_favail);
        if (status.f_files > 0 && availableEntries - entries < m_limits.minimumFreeEntries) {
            throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileWriteOutOfSpace,
                                QStringLiteral("There is not enough disk space to unpack the "
                                               "update: %1 entries are needed, %2 are free.")
                                    .arg(entries + m_limits.minimumFreeEntries)
                                    .arg(availableEntries));
        }
    }

    KestruneConfiguration::UpdateLimits m_limits;
};

PlatformError fileError(const QString& text) {
    return PlatformError(PlatformError::cocoaDomain, PlatformError::fileWriteUnknown, text);
}

bool removeItem(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        return QDir(path).removeRecursively();
    }
    return QFile::remove(path);
}

} // namespace

AppUpdater::AppUpdater(double interval, std::shared_ptr<const URLRequestProxy> proxy,
                       QObject* parent)
    : QObject(parent)
    , m_activity(new BackgroundActivityScheduler(
          QStringLiteral("AppUpdater.") + Bundle::main().identifier(), this))
    , m_proxy(std::move(proxy))
    , m_terminate([] {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
    }) {
    scheduleActivity(interval);
    m_sweep = QtConcurrent::run([] { return RunFolder::sweepStale(QDir::tempPath()); });
    // The plug-in's instance lives until the process ends and is never destroyed, so the quit
    // is the last moment to end the runs.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &AppUpdater::endRuns);
    }
}

AppUpdater::~AppUpdater() {
    m_activity->invalidate();
    endRuns();
    m_sweep.waitForFinished();
}

void AppUpdater::endRuns() {
    // Aborts every transfer still under way, so nothing writes into a folder that goes.
    delete m_session;
    m_session = nullptr;
    for (UpdateRun* run : findChildren<UpdateRun*>(Qt::FindDirectChildrenOnly)) {
        run->cancel();
    }
}

void AppUpdater::scheduleActivity(double interval) {
    m_activity->setRepeats(true);
    m_activity->setInterval(interval);
    QPointer<AppUpdater> weak(this);
    m_activity->schedule([weak](BackgroundActivityScheduler::CompletionHandler completion) {
        if (!weak) {
            completion(BackgroundActivityScheduler::Result::finished);
            return;
        }
        if (weak->m_activity->shouldDefer()) {
            completion(BackgroundActivityScheduler::Result::deferred);
            return;
        }
        weak->checkThrowing().then(weak.data(), [weak, completion](QFuture<void> outcome) {
            try {
                outcome.waitForFinished();
                if (weak && weak->onDownloadSuccess) {
                    weak->onDownloadSuccess();
                }
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                if (weak && weak->onDownloadFail) {
                    weak->onDownloadFail(error);
                }
            }
            completion(BackgroundActivityScheduler::Result::finished);
        });
    });
}

void AppUpdater::setDownloadedAppBundle(const std::optional<Bundle>& bundle) {
    m_downloadedAppBundle = bundle;
    emit downloadedAppBundleChanged();
}

void AppUpdater::setState(const UpdateState& state) {
    m_state = state;
    emit stateChanged();
}

void AppUpdater::setReleases(const QList<Release>& releases) {
    m_releases = releases;
    emit releasesChanged();
}

URLSession* AppUpdater::session() {
    if (!m_session) {
        URLSession::Configuration configuration;
        configuration.timeoutIntervalForRequest = sessionRequestTimeout;
        configuration.additionalCaCertificates = downloadCaCertificates();
        const KestruneConfiguration::UpdateLimits limits = KestruneConfiguration::updateLimits();
        configuration.maximumDownloadSize = limits.maximumDownloadSize;
        configuration.minimumFreeSpace = limits.minimumFreeSpace;
        configuration.timeoutIntervalForResource = limits.downloadDeadline;
        m_session = new URLSession(configuration, this);
    }
    return m_session;
}

void AppUpdater::setSession(URLSession* session) {
    delete m_session;
    m_session = session;
    m_session->setParent(this);
}

void AppUpdater::check(SuccessHandler success, FailureHandler fail) {
    checkThrowing().then(this, [success, fail](QFuture<void> outcome) {
        try {
            outcome.waitForFinished();
        } catch (...) {
            if (fail) {
                fail(std::current_exception());
            }
            return;
        }
        if (success) {
            success();
        }
    });
}

QFuture<void> AppUpdater::checkThrowing() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Always answer asynchronously, also when the check fails at once.
    QMetaObject::invokeMethod(
        this,
        [this, promise] {
            if (!hasExecutable(Bundle::main())) {
                promise->setException(
                    std::make_exception_ptr(Error(Error::Kind::bundleExecutableURL)));
                promise->finish();
                return;
            }
            const ReleaseAsset asset{QStringLiteral("Quillmark DSC Signer"), archiveUrl(),
                                     ContentType::zip};
            update(asset).then(this, [promise](QFuture<void> run) {
                try {
                    run.waitForFinished();
                } catch (...) {
                    // A failed run is no failure of the check: the next one tries again.
                }
                promise->finish();
            });
        },
        Qt::QueuedConnection);
    return future;
}

QFuture<void> AppUpdater::update(const ReleaseAsset& asset) {
    auto* run = new UpdateRun(this, asset);
    return run->start();
}

bool AppUpdater::validateCodeSigning(const Bundle& current, const Bundle& downloaded,
                                     std::shared_ptr<ProcessCancellation> cancellation) {
    const std::optional<QString> currentIdentity =
        CodeSigning::codeSigningIdentity(current, cancellation);
    const std::optional<QString> downloadedIdentity =
        CodeSigning::codeSigningIdentity(downloaded, cancellation);
    if (!currentIdentity || !downloadedIdentity) {
        throw Error(Error::Kind::codeSigningIdentity);
    }
    const bool equal = *currentIdentity == *downloadedIdentity;
    aulog({QStringLiteral("compairing current: ") + optionalForm(currentIdentity) +
           QStringLiteral(" downloaded: ") + optionalForm(downloadedIdentity) +
           QStringLiteral(" equals? ") +
           (equal ? QStringLiteral("true") : QStringLiteral("false"))},
          kFile, QStringLiteral("validate(codeSigning:_:)"));
    return equal;
}

std::optional<QString> AppUpdater::unzip(const QString& archivePath, ContentType contentType,
                                         std::shared_ptr<ProcessCancellation> cancellation) {
    const QString archiveFolder = QFileInfo(archivePath).absolutePath();
    const QString unpackFolder = archiveFolder + u'/' + unpackFolderName;
    Process process;
    process.currentDirectory = unpackFolder;
    process.environment = toolEnvironment();
    process.cancellation = cancellation;
    Process listing;
    listing.currentDirectory = archiveFolder;
    listing.environment = process.environment;
    listing.cancellation = cancellation;
    listing.collectStandardOutput = true;
    switch (contentType) {
    case ContentType::zip:
        process.launchPath = QStringLiteral("/usr/bin/unzip");
        process.arguments = QStringList{archivePath};
        listing.launchPath = process.launchPath;
        listing.arguments = QStringList{QStringLiteral("-Zt"), archivePath};
        break;
    case ContentType::tar:
        process.launchPath = QStringLiteral("/usr/bin/tar");
        process.arguments = QStringList{QStringLiteral("xf"), archivePath};
        listing.launchPath = process.launchPath;
        listing.arguments =
            QStringList{QStringLiteral("--numeric-owner"), QStringLiteral("--quoting-style=escape"),
                        QStringLiteral("-tvf"), archivePath};
        break;
    case ContentType::unknown:
        throw AUError(AUError::Kind::badInput);
    }

    const FileHandle folder(
        ::open(QFile::encodeName(archiveFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileNoSuchFile,
                            QStringLiteral("The folder %1 cannot be opened: %2")
                                .arg(archiveFolder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const UnpackBudget budget(KestruneConfiguration::updateLimits());
    // The listing tells size and count before anything is written. An archive that lies in
    // it, or that the tool cannot list (the unpacking then fails with the tool's own error), is
    // still stopped while it unpacks.
    std::optional<Announced> expected;
    try {
        expected = announced(listing.launching().out, contentType);
    } catch (const ProcessError&) {
    }
    if (expected) {
        budget.admit(*expected, folder.get());
    }

    // The tool unpacks into a folder of its own: a member "./" then sets that folder's mode,
    // not the run folder's, and nothing it writes can take the archive's place.
    const QByteArray unpackName = QFile::encodeName(unpackFolderName);
    if (::mkdirat(folder.get(), unpackName.constData(), 0700) != 0) {
        throw PlatformError(PlatformError::cocoaDomain,
                            errno == EEXIST ? PlatformError::fileWriteFileExists
                                            : PlatformError::fileWriteUnknown,
                            QStringLiteral("The folder %1 cannot be made: %2")
                                .arg(unpackFolder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    const FileHandle unpacked(::openat(folder.get(), unpackName.constData(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!unpacked.isOpen()) {
        throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileReadUnknown,
                            QStringLiteral("The folder %1 cannot be opened: %2")
                                .arg(unpackFolder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // A single file beyond the limit kills the tool at once; what all files take together is
    // measured while it works.
    process.fileSizeLimit = budget.maximumUnpackedSize();
    process.monitor = [&budget, &unpacked] { budget.check(unpacked.get()); };
    try {
        process.launching();
    } catch (const ProcessError&) {
        // A file beyond the limit kills the tool with SIGXFSZ.
        if (process.terminatedBySignal() && process.terminationStatus() == SIGXFSZ) {
            throw budget.tooLarge();
        }
        throw;
    }
    budget.check(unpacked.get());
    return findApp(unpackFolder);
}

std::optional<QString> AppUpdater::findApp(const QString& folderPath) {
    const QDir folder(folderPath);
    if (!folder.exists()) {
        throw PlatformError(PlatformError::cocoaDomain, PlatformError::fileNoSuchFile,
                            QStringLiteral("The folder %1 does not exist.").arg(folder.path()));
    }
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // The extension as the platform sees it: after the last dot, never a leading one.
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot <= 0 || name.mid(dot + 1) != QLatin1String("app")) {
            continue;
        }
        // A link is not taken, even to a folder: the archive would point outside itself.
        if (entry.isDir() && !entry.isSymLink()) {
            // Such a name could speak for the signer in the code-signing tool's report.
            if (CodeSigning::hasControlCharacters(name)) {
                throw PlatformError(PlatformError::cocoaDomain,
                                    PlatformError::fileReadInvalidFileName,
                                    QStringLiteral("The update archive holds an application "
                                                   "whose name has control characters."));
            }
            return entry.absoluteFilePath();
        }
    }
    return std::nullopt;
}

void AppUpdater::install(SuccessHandler success, FailureHandler fail) {
    if (!m_downloadedAppBundle) {
        if (fail) {
            fail(std::make_exception_ptr(Error(Error::Kind::invalidDownloadedBundle)));
        }
        return;
    }
    install(*m_downloadedAppBundle, std::move(success), std::move(fail));
}

void AppUpdater::install(const Bundle& bundle, SuccessHandler success, FailureHandler fail) {
    try {
        installThrowing(bundle);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (fail) {
            fail(error);
        }
        if (onInstallFail) {
            onInstallFail(error);
        }
        return;
    }
    if (success) {
        success();
    }
    if (onInstallSuccess) {
        onInstallSuccess();
    }
}

void AppUpdater::installThrowing(const Bundle& bundle) {
    const Bundle installed = Bundle::main();
    // Only an application from the same signer may take the running one's place; nothing of
    // it, its Info.plist included, is read before its seal holds.
    if (!validateCodeSigning(installed, bundle)) {
        throw Error(Error::Kind::codeSigningIdentity);
    }
    if (!hasExecutable(bundle)) {
        throw Error(Error::Kind::invalidDownloadedBundle);
    }
    const QString installedPath = installed.bundlePath();
    const QString finalExecutable =
        installedPath + u'/' + QDir(bundle.bundlePath()).relativeFilePath(bundle.executablePath());

    // Keep the installed application until the new one is in place, so a failed move can put
    // it back.
    const QFileInfo installedInfo(installedPath);
    const bool hadInstalled = installedInfo.exists() || installedInfo.isSymLink();
    const QString aside = installedInfo.absolutePath() + QStringLiteral("/.") +
                          installedInfo.fileName() + QStringLiteral(".previous-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (hadInstalled && !QDir().rename(installedPath, aside)) {
        throw fileError(QStringLiteral("The installed application at %1 could not be moved "
                                       "aside.")
                            .arg(installedPath));
    }
    if (!QDir().rename(bundle.bundlePath(), installedPath)) {
        QString text =
            QStringLiteral("The new application could not be moved to %1.").arg(installedPath);
        if (hadInstalled && !QDir().rename(aside, installedPath)) {
            text += QStringLiteral(" The previous application remains at %1.").arg(aside);
        }
        throw fileError(text);
    }
    if (hadInstalled && !removeItem(aside)) {
        // The new application is in place; a leftover copy of the old one is no failure.
        qCWarning(lcMain, "the previous application at %s could not be removed",
                  qUtf8Printable(aside));
    }

    if (!QProcess::startDetached(finalExecutable, {}, QFileInfo(finalExecutable).absolutePath())) {
        throw PlatformError(
            PlatformError::cocoaDomain, PlatformError::fileReadUnknown,
            QStringLiteral("The new application %1 could not be started.").arg(finalExecutable));
    }
    if (m_terminate) {
        m_terminate();
    }
}

void AppUpdater::setTerminateHandler(std::function<void()> handler) {
    m_terminate = std::move(handler);
}

void AppUpdater::startProgressTimer() {
    if (m_progressTimer) {
        m_progressTimer->stop();
        m_progressTimer->deleteLater();
    }
    // The tick has nothing to do yet; the timer marks that a download is under way.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(500);
    m_progressTimer->start();
}

void AppUpdater::stopProgressTimer() {
    if (m_progressTimer) {
        m_progressTimer->stop();
        m_progressTimer->deleteLater();
        m_progressTimer = nullptr;
    }
}

} // namespace Kestrune
