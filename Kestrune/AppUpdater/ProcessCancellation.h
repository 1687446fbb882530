#pragma once

#include <QMutex>
#include <QtGlobal>

namespace Kestrune {

// Lets one thread end the tools that another thread runs for the same piece of work: cancel()
// kills the tool running now, with every process it started, and no later tool of that work
// starts. The updater cancels a run's tools when the application quits, so the quit neither
// waits for a slow tool nor leaves one behind.
class ProcessCancellation {
public:
    ProcessCancellation() = default;
    ProcessCancellation(const ProcessCancellation&) = delete;
    ProcessCancellation& operator=(const ProcessCancellation&) = delete;

    // Any thread. Kills the running tool's process group at once.
    void cancel();
    bool isCancelled() const;

    // The process runner's side: a tool that runs as the leader of its own process group.
    // attach() answers false when the work was cancelled meanwhile; the tool has then been
    // killed already.
    bool attach(qint64 processGroup);
    void detach();

private:
    mutable QMutex m_mutex;
    bool m_cancelled = false;
    qint64 m_processGroup = 0;
};

} // namespace Kestrune
