#include "ProcessCancellation.h"

#include <csignal>
#include <sys/types.h>

namespace Kestrune {

namespace {

void killGroup(qint64 processGroup) {
    // The whole group: a tool that is a script leaves no child of its own behind. The leader
    // by its own id too, in case it had not made its group yet.
    ::kill(-static_cast<pid_t>(processGroup), SIGKILL);
    ::kill(static_cast<pid_t>(processGroup), SIGKILL);
}

} // namespace

void ProcessCancellation::cancel() {
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    if (m_processGroup > 0) {
        killGroup(m_processGroup);
    }
}

bool ProcessCancellation::isCancelled() const {
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

bool ProcessCancellation::attach(qint64 processGroup) {
    QMutexLocker lock(&m_mutex);
    if (m_cancelled) {
        killGroup(processGroup);
        return false;
    }
    m_processGroup = processGroup;
    return true;
}

void ProcessCancellation::detach() {
    QMutexLocker lock(&m_mutex);
    m_processGroup = 0;
}

} // namespace Kestrune
