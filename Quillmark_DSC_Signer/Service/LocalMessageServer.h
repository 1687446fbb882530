#pragma once

#include <QString>

#include <functional>

// The local socket through which later launches of the program hand the running one their
// message: one line per connection.
class LocalMessageServer {
public:
    using MessageHandler = std::function<void(const QString& message)>;

    virtual ~LocalMessageServer() = default;

    // Listens at path, open to this user only, in place of a socket a crashed owner left there.
    // onMessage gets the first line of each connection; a connection that sends more than
    // maximumMessageSize bytes without a line break is dropped. False when it cannot listen.
    virtual bool listen(const QString& path, qint64 maximumMessageSize,
                        MessageHandler onMessage) = 0;
    virtual QString errorString() const = 0;
};
