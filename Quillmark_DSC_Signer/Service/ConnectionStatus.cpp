#include "ConnectionStatus.h"

#include "NetworkingModule.h"

ConnectionStatus::ConnectionStatus() = default;

ConnectionStatus::~ConnectionStatus() {
    stopMonitoring();
}

ConnectionStatus& ConnectionStatus::shared() {
    static ConnectionStatus instance;
    return instance;
}

void ConnectionStatus::startMonitoring() {
    if (m_monitor) {
        return;
    }
    Networking* networking = NetworkingModule::shared().networking();
    if (!networking) {
        qWarning("Connection status not monitored: %s",
                 qUtf8Printable(NetworkingModule::shared().errorText()));
        return;
    }
    std::unique_ptr<NetworkReachability> monitor = networking->makeReachability();
    if (monitor->start([this](bool available) { pathUpdated(available); })) {
        m_monitor = std::move(monitor);
    }
}

void ConnectionStatus::stopMonitoring() {
    m_monitor.reset();
}

QString ConnectionStatus::connectionType() const {
    return m_monitor ? m_monitor->connectionType() : QStringLiteral("Unknown");
}

void ConnectionStatus::pathUpdated(bool available) {
    if (connectionStatusUpdated) {
        connectionStatusUpdated(available);
    }
    m_isNetworkAvailable.store(available);
    if (this != &shared()) {
        shared().setNetworkAvailable(available);
    }
}
