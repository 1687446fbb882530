#pragma once

#include <QMetaObject>
#include <QString>

#include <atomic>
#include <functional>

// Whether the network can be reached now. The flag is true from creation and changes only
// while monitoring (QNetworkInformation reachability), which nothing in the program starts.
class ConnectionStatus {
public:
    ConnectionStatus();
    ~ConnectionStatus();
    ConnectionStatus(const ConnectionStatus&) = delete;
    ConnectionStatus& operator=(const ConnectionStatus&) = delete;

    static ConnectionStatus& shared();

    bool isNetworkAvailable() const { return m_isNetworkAvailable.load(); }
    void setNetworkAvailable(bool available) { m_isNetworkAvailable.store(available); }

    // Told the new answer at every update, before the flag changes.
    std::function<void(bool)> connectionStatusUpdated;

    // Starts following the system's reachability; a first update arrives at once when the
    // system has a network-information backend. Must run on a thread with an event loop.
    void startMonitoring();
    void stopMonitoring();

    // "WiFi", "Cellular", "Wired Ethernet", "Loopback" or "Unknown".
    QString connectionType() const;

    // One update of the monitored path (called by the monitor).
    void pathUpdated(bool available);

private:
    std::atomic<bool> m_isNetworkAvailable{true};
    QMetaObject::Connection m_monitorConnection;
};
