#pragma once

#include "BackgroundActivityScheduler.h"
#include "Bundle.h"
#include "Release.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace Kestrune {

class ProcessCancellation;
class URLRequestProxy;
class URLSession;

// The plug-in's updater. A repeating background activity and the application's "Check for
// updates" both run the same dry run: download the application archive, unpack it, find the
// application inside and compare its code-signing identity with the running application's.
// Nothing of the download is kept. Lives on the thread that made it (the application's main
// thread); the downloads run there asynchronously and the tools on the thread pool.
class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Bundle> downloadedAppBundle READ downloadedAppBundle WRITE
                   setDownloadedAppBundle NOTIFY downloadedAppBundleChanged)
    Q_PROPERTY(::Kestrune::UpdateState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(
        QList<::Kestrune::Release> releases READ releases WRITE setReleases NOTIFY releasesChanged)
public:
    using Error = AppUpdaterError;
    using UpdateState = ::Kestrune::UpdateState;
    using SuccessHandler = std::function<void()>;
    using FailureHandler = std::function<void(std::exception_ptr)>;

    // The archive's file name at the configured address.
    static inline const QString archiveFileName = QStringLiteral("Quillmark%20DSC%20Signer.zip");
    // The session's idle time-out for requests without one of their own.
    static constexpr double sessionRequestTimeout = 180.0;

    // Arms the background activity: identifier "AppUpdater." plus the main bundle's identifier,
    // repeating every interval seconds. proxy rewrites every download request when given.
    // Sweeps the run folders that earlier runs of this user left behind, on the thread pool.
    AppUpdater(double interval, std::shared_ptr<const URLRequestProxy> proxy,
               QObject* parent = nullptr);
    ~AppUpdater() override;

    std::optional<Bundle> downloadedAppBundle() const { return m_downloadedAppBundle; }
    void setDownloadedAppBundle(const std::optional<Bundle>& bundle);
    UpdateState state() const { return m_state; }
    void setState(const UpdateState& state);
    QList<Release> releases() const { return m_releases; }
    void setReleases(const QList<Release>& releases);

    // Called on the updater's thread after a scheduled check succeeded or failed.
    SuccessHandler onDownloadSuccess;
    FailureHandler onDownloadFail;
    // Called after an install succeeded or failed.
    SuccessHandler onInstallSuccess;
    FailureHandler onInstallFail;

    BackgroundActivityScheduler* activity() const { return m_activity; }
    std::shared_ptr<const URLRequestProxy> proxy() const { return m_proxy; }
    // The session that carries every download, made on first use.
    URLSession* session();
    // Puts another session in place (tests script the download through it); takes ownership.
    void setSession(URLSession* session);

    // Runs checkThrowing() and then success, or fail with its error; returns at once. The
    // handlers run on the updater's thread.
    void check(SuccessHandler success, FailureHandler fail);
    // The check: one update run for the fixed archive at the configured address. A failure of
    // the run is dropped; the future fails only with Error::bundleExecutableURL.
    QFuture<void> checkThrowing();
    // One download, unpack and validation run for asset in a fresh temporary folder, which is
    // removed when the run ends, however it ends. Call on the updater's thread.
    QFuture<void> update(const ReleaseAsset& asset);

    // Whether current and downloaded carry the same code-signing identity. Throws
    // Error::codeSigningIdentity when either has none, and the tool's errors. Blocks; the
    // cancellation, when given, ends the tool.
    static bool validateCodeSigning(const Bundle& current, const Bundle& downloaded,
                                    std::shared_ptr<ProcessCancellation> cancellation = nullptr);
    // The folder beside the archive that it is unpacked into.
    static inline const QString unpackFolderName = QStringLiteral("unpacked");
    // Unpacks the archive with unzip or tar into a new private folder unpackFolderName beside
    // it and returns the application found there. The listing's size and count must fit the
    // configured limits before anything is written, and what the tool writes is measured while
    // it works: it is stopped at the limits. Throws AUError::badInput for an unknown kind,
    // PlatformError for an archive beyond the limits or the disk's floors, and the tool's
    // errors. Blocks; the cancellation, when given, ends the tool.
    static std::optional<QString>
    unzip(const QString& archivePath, ContentType contentType,
          std::shared_ptr<ProcessCancellation> cancellation = nullptr);
    // The first directory (not a link) in folder whose extension is exactly "app".
    static std::optional<QString> findApp(const QString& folder);

    // Replaces the running application by the stored downloaded one and starts it. Without a
    // stored bundle only fail hears of it.
    void install(SuccessHandler success, FailureHandler fail);
    void install(const Bundle& bundle, SuccessHandler success, FailureHandler fail);
    // Installs bundle in place of the main bundle, starts its executable and asks the
    // application to quit. Only a bundle signed by the running application's signer is taken.
    // The installed application is moved aside first and put back if the new one cannot be
    // moved in, so a failure never leaves the place empty. Blocks while the tool runs.
    void installThrowing(const Bundle& bundle);
    // How installThrowing() asks the application to quit; by default a queued quit().
    void setTerminateHandler(std::function<void()> handler);

    // Ends every run now: kills their tools, stops their downloads and removes their folders.
    // Runs when the application quits, so the quit waits for no tool and leaves nothing behind.
    void endRuns();

signals:
    void downloadedAppBundleChanged();
    void stateChanged();
    void releasesChanged();

private:
    friend class UpdateRun;

    void scheduleActivity(double interval);
    void startProgressTimer();
    void stopProgressTimer();

    BackgroundActivityScheduler* m_activity;
    std::shared_ptr<const URLRequestProxy> m_proxy;
    std::optional<Bundle> m_downloadedAppBundle;
    UpdateState m_state;
    QList<Release> m_releases;
    QPointer<QTimer> m_progressTimer;
    // The start's sweep of run folders that earlier runs left behind.
    QFuture<int> m_sweep;
    URLSession* m_session = nullptr;
    std::function<void()> m_terminate;
};

} // namespace Kestrune
