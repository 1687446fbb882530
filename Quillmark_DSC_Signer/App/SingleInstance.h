#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running program per user. The first launch takes a lock file and listens on a local
// socket that only the same user can reach; a later launch finds the lock taken and hands its
// deep link (or nothing, to bring the window forward) to the running one, then exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // name tells programs apart (the bundle identifier); the lock and the socket live in the
    // user's private runtime folder, under names that carry the user id.
    explicit SingleInstance(const QString& name, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { Primary, HandedOver, Failed };

    // Becomes the running instance, or hands message to the running one. Called once, before
    // the event loop runs; the hand-over waits at most a few seconds for the running instance.
    Role start(const QString& message);

    QString errorString() const { return m_error; }
    QString serverName() const { return m_serverName; }

    // Messages longer than this are dropped: a deep link is far shorter.
    static constexpr qint64 maximumMessageSize = 64 * 1024;

signals:
    // A later launch handed over its message (empty when it had no deep link).
    void messageReceived(const QString& message);

private:
    bool listen();
    bool handOver(const QString& message);
    void acceptConnections();

    QString m_serverName;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QString m_error;
};
