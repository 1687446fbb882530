#pragma once

#include <QByteArray>
#include <QString>

// Reads a file that may lie in a folder the program does not own (a downloaded application, a
// bundle a user put together) without letting it decide how long the read takes or how much
// it brings: a link is not followed, a device, FIFO or socket is not read, and a regular file
// larger than the limit is not read at all. Nothing blocks: the file is opened non-blocking, so
// a FIFO in the file's place cannot hold the reader up waiting for a writer.
namespace BoundedFile {

struct Contents {
    QByteArray bytes;
    // The errno of the open that failed (ENOENT: nothing there), 0 otherwise.
    int openError = 0;
    // Why nothing was read; empty when bytes holds the whole file.
    QString errorString;

    bool isRead() const { return errorString.isEmpty(); }
};

Contents read(const QString& path, qint64 maximumSize);

} // namespace BoundedFile
