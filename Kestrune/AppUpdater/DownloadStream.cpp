/*
 * Implements both ends of the download stream around one mutex-guarded queue. The producer yields
 * elements and finishes once; the consumer polls hasNext, next, isAtEnd and error. Each producer
 * call emits changed() only after releasing the lock.
 */
#include "DownloadStream.h"

namespace Kestrune {

void DownloadProgress::update(qint64 completed, qint64 total) {
    m_completed = completed;
    m_total = total;
    emit changed();
}

bool DownloadStream::hasNext() const {
    QMutexLocker lock(&m_mutex);
    return !m_buffer.isEmpty();
}

DownloadingState DownloadStream::next() {
    QMutexLocker lock(&m_mutex);
    // dequeue on an empty queue is not allowed, hence the hasNext() precondition.
    return m_buffer.dequeue();
}

bool DownloadStream::isAtEnd() const {
    QMutexLocker lock(&m_mutex);
    return m_finished && m_buffer.isEmpty();
}

std::exception_ptr DownloadStream::error() const {
    QMutexLocker lock(&m_mutex);
    return m_error;
}

void DownloadStream::yield(const DownloadingState& state) {
    {
        QMutexLocker lock(&m_mutex);
        if (m_finished) {
            return;
        }
        m_buffer.enqueue(state);
    }
    emit changed();
}

void DownloadStream::finish(std::exception_ptr error) {
    {
        QMutexLocker lock(&m_mutex);
        // A second finish is ignored, so the first error stays.
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_error = std::move(error);
    }
    // Emitted outside the lock, so a directly connected slot can call the consumer methods without
    // blocking on the mutex.
    emit changed();
}

} // namespace Kestrune
