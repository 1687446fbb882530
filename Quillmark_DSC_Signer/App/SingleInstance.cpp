#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

constexpr int handOverTimeoutMs = 5000;
constexpr int connectRetryMs = 100;

// The user's private runtime folder (owned by the user, mode 0700), so that no other local
// user can take the lock or listen in the program's place and receive its deep links.
QString privateFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString instanceKey(const QString& name) {
    // Socket paths are short on Unix: keep the name readable but bounded.
    const QByteArray hash =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return QStringLiteral("qm-%1-%2").arg(QString::fromLatin1(hash)).arg(::getuid());
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_serverName(QDir(privateFolder()).filePath(instanceKey(name)))
    , m_lockPath(QDir(privateFolder()).filePath(instanceKey(name) + QStringLiteral(".lock"))) {}

SingleInstance::~SingleInstance() {
    if (m_server) {
        m_server->close();
    }
}

SingleInstance::Role SingleInstance::start(const QString& message) {
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a lock whose owner process is gone is stale; a live owner keeps it however old.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(handOverTimeoutMs);
    while (true) {
        if (m_lock->tryLock(0)) {
            if (listen()) {
                return Role::Primary;
            }
            // This launch will not run: a later one may take the lock and try for itself,
            // rather than wait in vain for this one to answer.
            m_lock->unlock();
            return Role::Failed;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("Cannot create the lock file %1.").arg(m_lockPath);
            return Role::Failed;
        }
        // The lock's owner may still be setting up its socket: try again for a while.
        if (handOver(message)) {
            return Role::HandedOver;
        }
        if (deadline.hasExpired()) {
            if (m_error.isEmpty()) {
                m_error = QStringLiteral("The running instance does not answer.");
            }
            return Role::Failed;
        }
        QThread::msleep(connectRetryMs);
    }
}

bool SingleInstance::listen() {
    // We hold the lock, so a socket left behind by a crashed owner is ours to remove.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        m_error =
            QStringLiteral("Cannot listen for other launches: %1").arg(m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::handOver(const QString& message) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(connectRetryMs * 5)) {
        m_error = socket.errorString();
        return false;
    }
    socket.write(message.toUtf8());
    socket.write("\n");
    if (!socket.waitForBytesWritten(handOverTimeoutMs)) {
        m_error = socket.errorString();
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(handOverTimeoutMs);
    }
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->property("done").toBool()) {
                socket->readAll();
                return;
            }
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maximumMessageSize) {
                    socket->setProperty("done", true);
                    socket->abort();
                }
                return;
            }
            socket->setProperty("done", true);
            const QByteArray line = socket->readLine(maximumMessageSize + 2).trimmed();
            emit messageReceived(QString::fromUtf8(line));
        });
    }
}
