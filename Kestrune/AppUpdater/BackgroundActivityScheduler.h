#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace Kestrune {

// Runs a piece of work again and again, about once per interval, and lets the work step aside
// when the moment is bad. The work receives a completion handler that it must call exactly once,
// from any thread, with finished or deferred; the next run is planned only after that call, so
// runs never overlap. A deferred run is tried again after the defer delay.
class BackgroundActivityScheduler : public QObject {
    Q_OBJECT
public:
    enum class Result { finished, deferred };
    using CompletionHandler = std::function<void(Result)>;
    using Block = std::function<void(CompletionHandler)>;

    explicit BackgroundActivityScheduler(QString identifier, QObject* parent = nullptr);
    ~BackgroundActivityScheduler() override;

    QString identifier() const { return m_identifier; }

    bool repeats() const { return m_repeats; }
    void setRepeats(bool repeats) { m_repeats = repeats; }
    // Seconds between two runs.
    double interval() const { return m_interval; }
    void setInterval(double seconds) { m_interval = seconds; }
    // Seconds before a deferred run is tried again.
    double deferDelay() const { return m_deferDelay; }
    void setDeferDelay(double seconds) { m_deferDelay = seconds; }

    // Whether the running work should give way now. Answers the deferral policy, which says no
    // unless one was set.
    bool shouldDefer() const;
    void setDeferralPolicy(std::function<bool()> policy);

    // Plans the first run one interval from now.
    void schedule(Block block);
    // The scheduled work, as the scheduler runs it; empty before schedule() and after
    // invalidate().
    Block block() const { return m_block; }
    // Stops every planned run; a run in progress may still complete but plans nothing.
    void invalidate();

signals:
    // A run has called its completion handler (delivered on the scheduler's thread).
    void runCompleted(::Kestrune::BackgroundActivityScheduler::Result result);

private:
    struct RunState;

    void planRun(double seconds);
    void run();
    void completed(Result result);

    QString m_identifier;
    bool m_repeats = false;
    double m_interval = 0;
    double m_deferDelay = 15 * 60;
    std::function<bool()> m_deferralPolicy;
    Block m_block;
    QTimer m_timer;
    bool m_valid = false;
};

} // namespace Kestrune
