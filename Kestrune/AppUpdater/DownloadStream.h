#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QUrl>

#include <atomic>
#include <exception>

namespace Kestrune {

// The live progress of one transfer: the counts change while bytes arrive.
class DownloadProgress : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 completedUnitCount READ completedUnitCount NOTIFY changed)
    Q_PROPERTY(qint64 totalUnitCount READ totalUnitCount NOTIFY changed)
public:
    using QObject::QObject;
    qint64 completedUnitCount() const { return m_completed; }
    // -1 while the size is not known.
    qint64 totalUnitCount() const { return m_total; }
    void update(qint64 completed, qint64 total);

signals:
    void changed();

private:
    std::atomic<qint64> m_completed{0};
    std::atomic<qint64> m_total{-1};
};

// The server's answer to a download, whatever its status.
struct URLResponse {
    QUrl url;
    // 0 when the answer was not HTTP.
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headerFields;
};

// One element of a download stream.
struct DownloadingState {
    enum class Kind { progress, finished };
    Kind kind = Kind::progress;
    // progress: the transfer's live progress.
    QPointer<DownloadProgress> progress;
    // finished: where the file now lies (always the caller's save location) and the answer.
    QString saveLocation;
    URLResponse response;
};

// The course of one download as a stream: one progress element once the transfer exists, one
// finished element once the file lies at the save location, then the end; or an end with an
// error. Elements are buffered without limit, so a slow consumer loses nothing. The producer
// and the consumer may be on different threads; changed() tells the consumer to look again.
class DownloadStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Consumer side.
    bool hasNext() const;
    // Takes the oldest buffered element; only when hasNext().
    DownloadingState next();
    // True once the producer finished and every element has been taken.
    bool isAtEnd() const;
    // The error the stream ended with, or null for a normal end.
    std::exception_ptr error() const;

    // Producer side. Nothing is accepted after finish().
    void yield(const DownloadingState& state);
    void finish(std::exception_ptr error = nullptr);

signals:
    void changed();

private:
    mutable QMutex m_mutex;
    QQueue<DownloadingState> m_buffer;
    bool m_finished = false;
    std::exception_ptr m_error;
};

} // namespace Kestrune
