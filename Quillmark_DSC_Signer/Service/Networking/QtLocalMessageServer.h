#pragma once

#include "LocalMessageServer.h"

#include <QObject>

class QLocalServer;

// LocalMessageServer over QLocalServer.
class QtLocalMessageServer final : public QObject, public LocalMessageServer {
public:
    QtLocalMessageServer();
    ~QtLocalMessageServer() override;

    bool listen(const QString& path, qint64 maximumMessageSize, MessageHandler onMessage) override;
    QString errorString() const override { return m_error; }

    // The client side: sends message as one line to the server at path.
    static bool send(const QString& path, const QByteArray& message, int connectTimeoutMs,
                     int writeTimeoutMs, QString* error);

private:
    void acceptConnections();

    QLocalServer* m_server = nullptr;
    qint64 m_maximumMessageSize = 0;
    MessageHandler m_onMessage;
    QString m_error;
};
