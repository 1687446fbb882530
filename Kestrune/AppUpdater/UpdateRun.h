#pragma once

#include "Bundle.h"
#include "Release.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSharedPointer>

#include <exception>
#include <memory>

namespace Kestrune {

class AppUpdater;
class DownloadStream;
class ProcessCancellation;
class RunFolder;

// One download, unpack and validation run of the updater. It owns the run's temporary folder,
// which goes when the run ends, whichever way it ends; a whole application must not pile up
// there day after day. Lives on the updater's thread and deletes itself when done.
class UpdateRun : public QObject {
    Q_OBJECT
public:
    UpdateRun(AppUpdater* updater, ReleaseAsset asset);
    ~UpdateRun() override;

    QFuture<void> start();
    // Ends the run now, as cancelled: kills its running tool, waits the moment that takes (a
    // bounded moment, whatever the work is stuck on) and removes its folder, or waits for the
    // removal under way. For a quitting application, which runs no event loop afterwards.
    void cancel();

private:
    void pump();
    void downloaded(const QString& saveLocation);
    // Ends the run with error (null for success): its folder goes on the thread pool, and the
    // run's future finishes once it has gone.
    void end(std::exception_ptr error);
    void finish();

    QPointer<AppUpdater> m_updater;
    ReleaseAsset m_asset;
    Bundle m_current;
    QPromise<void> m_promise;
    std::unique_ptr<RunFolder> m_folder;
    QSharedPointer<DownloadStream> m_stream;
    std::shared_ptr<ProcessCancellation> m_cancellation;
    // The unpack and validation work on the work pool, while it runs.
    QFuture<std::exception_ptr> m_work;
    // The folder's removal on the thread pool, once the run has ended.
    QFuture<void> m_removal;
    std::exception_ptr m_error;
    bool m_busy = false;
    bool m_ended = false;
    bool m_finished = false;
};

} // namespace Kestrune
