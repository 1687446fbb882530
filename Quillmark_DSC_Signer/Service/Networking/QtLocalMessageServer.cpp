/*
 * Sends and receives one-line text messages over a local socket. listen() removes any socket left
 * at the path and opens a QLocalServer. acceptConnections then passes the first complete line of
 * each connection to the stored handler as UTF-8 text. send() is the client side: it blocks while
 * it connects, writes the message followed by a newline, and waits within the given time-outs.
 */
#include "QtLocalMessageServer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>

QtLocalMessageServer::QtLocalMessageServer() = default;

QtLocalMessageServer::~QtLocalMessageServer() {
    if (m_server) {
        m_server->close();
    }
}

bool QtLocalMessageServer::listen(const QString& path, qint64 maximumMessageSize,
                                  MessageHandler onMessage) {
    // The caller holds the instance lock, so a socket left behind by a crashed owner is its to
    // remove.
    QLocalServer::removeServer(path);
    m_maximumMessageSize = maximumMessageSize;
    m_onMessage = std::move(onMessage);
    m_server = new QLocalServer(this);
    // Only the user running the server can connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &QtLocalMessageServer::acceptConnections);
    return true;
}

void QtLocalMessageServer::acceptConnections() {
    // Takes every pending connection, so a burst of clients reported by one newConnection signal
    // is fully accepted.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // "done" marks a socket that has already delivered its one line or been rejected; any
            // later bytes are read and thrown away.
            if (socket->property("done").toBool()) {
                socket->readAll();
                return;
            }
            if (!socket->canReadLine()) {
                // No line end yet and more than the maximum buffered: the client is cut off
                // without its text reaching the handler.
                if (socket->bytesAvailable() > m_maximumMessageSize) {
                    socket->setProperty("done", true);
                    socket->abort();
                }
                return;
            }
            socket->setProperty("done", true);
            // Reading is capped near the maximum, and trimming removes the line end and any
            // surrounding whitespace.
            const QByteArray line = socket->readLine(m_maximumMessageSize + 2).trimmed();
            m_onMessage(QString::fromUtf8(line));
        });
    }
}

bool QtLocalMessageServer::send(const QString& path, const QByteArray& message,
                                int connectTimeoutMs, int writeTimeoutMs, QString* error) {
    QLocalSocket socket;
    socket.connectToServer(path);
    // error is dereferenced on each failure, so callers must pass a non-null pointer.
    if (!socket.waitForConnected(connectTimeoutMs)) {
        *error = socket.errorString();
        return false;
    }
    socket.write(message);
    socket.write("\n");
    if (!socket.waitForBytesWritten(writeTimeoutMs)) {
        *error = socket.errorString();
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(writeTimeoutMs);
    }
    return true;
}
