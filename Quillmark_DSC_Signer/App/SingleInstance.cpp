#include "SingleInstance.h"

#include "NetworkingModule.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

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

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::start(const QString& message) {
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a lock whose owner process is gone is stale; a live owner keeps it however old.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(handOverWaitMs);
    while (true) {
        if (m_lock->tryLock(0)) {
            return Role::Primary;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("Cannot create the lock file %1.").arg(m_lockPath);
            return Role::Failed;
        }
        Networking* networking = NetworkingModule::shared().networking();
        if (!networking) {
            m_error = QStringLiteral("Cannot reach the running instance: %1")
                          .arg(NetworkingModule::shared().errorText());
            return Role::Failed;
        }
        // The lock's owner may not be listening yet: try again for a while.
        if (networking->sendLocalMessage(m_serverName, message.toUtf8(), connectRetryMs * 5,
                                         handOverWaitMs, &m_error)) {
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
    Networking* networking = NetworkingModule::shared().networking();
    if (!networking) {
        m_error = QStringLiteral("Cannot listen for other launches: %1")
                      .arg(NetworkingModule::shared().errorText());
        return false;
    }
    m_server = networking->makeLocalMessageServer();
    // We hold the lock, so a socket left behind by a crashed owner is ours to replace.
    if (!m_server->listen(m_serverName, maximumMessageSize,
                          [this](const QString& message) { emit messageReceived(message); })) {
        m_error =
            QStringLiteral("Cannot listen for other launches: %1").arg(m_server->errorString());
        m_server.reset();
        return false;
    }
    return true;
}
