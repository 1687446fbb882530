#include "UpdateRun.h"

#include "AUError.h"
#include "AULog.h"
#include "AppUpdater.h"
#include "DownloadStream.h"
#include "PlatformError.h"
#include "ProcessCancellation.h"
#include "RunFolder.h"
#include "URLSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

namespace Kestrune {

namespace {

// The run's diagnostics belong to the updater.
const QString kFile = QStringLiteral("AppUpdater.cpp");
const QString kFunction = QStringLiteral("update(with:)");

// How long a quit waits for the run's work once its tool is killed. The work then returns at
// once, unless it waits where no kill reaches; the quit does not wait for that.
constexpr int kQuitWaitMs = 2000;

// The pool of the runs' work. Never deleted: the application's exit waits for every job of the
// global pool, and a job that no kill can end must not hold the program alive.
QThreadPool& workPool() {
    static QThreadPool* const pool = new QThreadPool;
    return *pool;
}

// Runs on the work pool: the archive tool and the code-signing tool block while they work.
// Nothing in the unpacked application is opened before its seal holds: the code-signing check
// needs only the bundle's path, and a bundle reads its Info.plist only when asked.
std::exception_ptr unpackAndValidate(const QString& archive, ContentType contentType,
                                     const Bundle& current,
                                     const std::shared_ptr<ProcessCancellation>& cancellation) {
    try {
        const std::optional<QString> app = AppUpdater::unzip(archive, contentType, cancellation);
        if (!app) {
            throw AppUpdaterError(AppUpdaterError::Kind::unzipFailed);
        }
        aulog({QStringLiteral("notice: AppUpdater unziped"), *app}, kFile, kFunction);
        const Bundle bundle(*app);
        if (!AppUpdater::validateCodeSigning(current, bundle, cancellation)) {
            throw AppUpdaterError(AppUpdaterError::Kind::codeSigningIdentity);
        }
        aulog({QStringLiteral("notice: AppUpdater validated"), bundle.bundlePath()}, kFile,
              kFunction);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

UpdateRun::UpdateRun(AppUpdater* updater, ReleaseAsset asset)
    : QObject(updater)
    , m_updater(updater)
    , m_asset(std::move(asset))
    , m_current(Bundle::main())
    , m_cancellation(std::make_shared<ProcessCancellation>()) {}

UpdateRun::~UpdateRun() {
    // An updater that goes away takes its runs with it; their tools and folders go too.
    cancel();
}

void UpdateRun::cancel() {
    if (m_ended) {
        // The folder is going already.
        m_removal.waitForFinished();
        finish();
        return;
    }
    m_cancellation->cancel();
    // The tool is gone and no other starts, so the work returns at once unless it waits where
    // no kill reaches; a quit waits for that only a bounded moment. No tool writes into the
    // folder any more either way.
    const QDeadlineTimer deadline(kQuitWaitMs);
    while (!m_work.isFinished() && !deadline.hasExpired()) {
        QThread::msleep(10);
    }
    if (!m_work.isFinished()) {
        qCWarning(lcMain, "the update run's work did not end when asked; the run ends without "
                          "waiting for it");
    }
    m_ended = true;
    m_error = std::make_exception_ptr(AUError(AUError::Kind::cancelled));
    // Here and now: no event loop would take the run's end afterwards.
    m_folder.reset();
    finish();
}

QFuture<void> UpdateRun::start() {
    QFuture<void> future = m_promise.future();
    m_promise.start();
    aulog({QStringLiteral("notice: AppUpdater dry-run:"), m_asset.description()}, kFile, kFunction);

    // Downloaded code travels only over an authenticated connection.
    if (m_asset.downloadUrl.scheme() != QLatin1String("https")) {
        end(std::make_exception_ptr(
            PlatformError(PlatformError::urlDomain, PlatformError::unsupportedURL,
                          QStringLiteral("The update archive address %1 is not an HTTPS address.")
                              .arg(m_asset.downloadUrl.toString()))));
        return future;
    }
    m_folder = std::make_unique<RunFolder>(QDir::tempPath());
    if (!m_folder->isValid()) {
        end(std::make_exception_ptr(
            PlatformError(PlatformError::cocoaDomain, PlatformError::fileWriteUnknown,
                          QStringLiteral("No temporary folder could be made for the update: %1")
                              .arg(m_folder->errorString()))));
        return future;
    }
    m_stream = m_updater->session()->downloadTask(
        m_asset.downloadUrl, m_folder->filePath(QStringLiteral("download.zip")),
        m_updater->proxy());
    connect(m_stream.data(), &DownloadStream::changed, this, &UpdateRun::pump,
            Qt::QueuedConnection);
    pump();
    return future;
}

void UpdateRun::pump() {
    if (m_busy || m_ended) {
        return;
    }
    while (m_stream->hasNext()) {
        const DownloadingState state = m_stream->next();
        if (state.kind == DownloadingState::Kind::progress) {
            if (m_updater) {
                m_updater->startProgressTimer();
            }
            continue;
        }
        downloaded(state.saveLocation);
        return;
    }
    if (m_stream->isAtEnd()) {
        // A stream that ends without a finished element ends the run normally.
        end(m_stream->error());
    }
}

void UpdateRun::downloaded(const QString& saveLocation) {
    if (m_updater) {
        m_updater->stopProgressTimer();
    }
    aulog({QStringLiteral("notice: AppUpdater downloaded:"), saveLocation}, kFile, kFunction);
    m_busy = true;
    m_work = QtConcurrent::run(&workPool(), unpackAndValidate, saveLocation, m_asset.contentTyle,
                               m_current, m_cancellation);
    m_work.then(this, [this](std::exception_ptr error) {
        m_busy = false;
        if (error) {
            end(error);
        } else {
            pump();
        }
    });
}

void UpdateRun::end(std::exception_ptr error) {
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_error = std::move(error);
    if (!m_folder) {
        finish();
        return;
    }
    // What an archive left can take seconds to remove, and this is the window's thread. The
    // folder goes before anyone hears that the run is over.
    m_folder->setAside();
    std::shared_ptr<RunFolder> folder = std::move(m_folder);
    m_removal = QtConcurrent::run([folder] { folder->remove(); });
    m_removal.then(this, [this] { finish(); });
}

void UpdateRun::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    if (m_error) {
        m_promise.setException(m_error);
    }
    m_promise.finish();
    deleteLater();
}

} // namespace Kestrune
