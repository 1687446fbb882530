/*
 * Runs the scheduled work through a single-shot timer. schedule() stores the work and starts the
 * timer, and the timeout calls run(). run() hands the work a completion handler, which posts
 * completed() back to the scheduler's thread. completed() emits runCompleted and restarts the
 * timer while the scheduler is still valid. invalidate() clears the valid flag, the timer and the
 * work, so a late completion still emits but plans nothing.
 */
#include "BackgroundActivityScheduler.h"

#include "AULog.h"

#include <QPointer>

#include <atomic>
#include <limits>

namespace Kestrune {

struct BackgroundActivityScheduler::RunState {
    std::atomic<bool> completed{false};
};

BackgroundActivityScheduler::BackgroundActivityScheduler(QString identifier, QObject* parent)
    : QObject(parent)
    , m_identifier(std::move(identifier))
    , m_timer(this) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BackgroundActivityScheduler::run);
}

BackgroundActivityScheduler::~BackgroundActivityScheduler() {
    invalidate();
}

bool BackgroundActivityScheduler::shouldDefer() const {
    return m_deferralPolicy && m_deferralPolicy();
}

void BackgroundActivityScheduler::setDeferralPolicy(std::function<bool()> policy) {
    m_deferralPolicy = std::move(policy);
}

void BackgroundActivityScheduler::schedule(Block block) {
    m_block = std::move(block);
    m_valid = true;
    planRun(m_interval);
}

void BackgroundActivityScheduler::invalidate() {
    m_valid = false;
    m_timer.stop();
    m_block = nullptr;
}

void BackgroundActivityScheduler::planRun(double seconds) {
    // Clamped to the int range QTimer takes: 3600 s gives 3,600,000 ms, and a negative interval
    // gives 0, so the run happens at once.
    const double ms = qBound(0.0, seconds * 1000.0, double(std::numeric_limits<int>::max()));
    // Sub-second intervals only occur in tests; keep them precise there.
    m_timer.setTimerType(ms < 1000 ? Qt::PreciseTimer : Qt::VeryCoarseTimer);
    m_timer.start(int(ms));
}

void BackgroundActivityScheduler::run() {
    if (!m_valid || !m_block) {
        return;
    }
    // Every copy of the handler shares this state, so a second call through any copy is caught by
    // the exchange.
    auto state = std::make_shared<RunState>();
    // The guard lets the handler, which may outlive the scheduler, notice that the scheduler was
    // destroyed.
    QPointer<BackgroundActivityScheduler> self(this);
    CompletionHandler completion = [self, state](Result result) {
        if (state->completed.exchange(true)) {
            qCWarning(lcMain, "background activity completed twice; the second call is ignored");
            return;
        }
        QObject* context = self.data();
        if (!context) {
            return; // the activity is gone, and with it any plan for a next run
        }
        // The queued call moves completed() onto the scheduler's thread, whatever thread the work
        // finishes on. It also defers completed() even when the work calls the handler
        // synchronously inside m_block.
        QMetaObject::invokeMethod(
            context,
            [self, result] {
                // Checked again because the scheduler can be destroyed between posting and
                // delivery.
                if (self) {
                    self->completed(result);
                }
            },
            Qt::QueuedConnection);
    };
    m_block(std::move(completion));
}

void BackgroundActivityScheduler::completed(Result result) {
    emit runCompleted(result);
    // The signal is emitted before this check, so observers hear of completions that come after
    // invalidate().
    if (!m_valid) {
        return;
    }
    // A deferred run is retried after the defer delay even when repeats is off.
    if (result == Result::deferred) {
        planRun(m_deferDelay);
    } else if (m_repeats) {
        planRun(m_interval);
    }
}

} // namespace Kestrune
