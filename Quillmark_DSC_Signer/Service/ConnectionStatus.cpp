/*
 * Tracks network reachability in an atomic flag, which QNetworkInformation can feed.
 * startMonitoring loads a backend, connects reachabilityChanged to pathUpdated and reports the
 * current state at once. stopMonitoring, which the destructor also runs, drops that connection.
 * connectionType reads the transport medium from the same backend and returns "Unknown" when none
 * is loaded.
 */
#include "ConnectionStatus.h"

#include <QNetworkInformation>

ConnectionStatus::ConnectionStatus() = default;

ConnectionStatus::~ConnectionStatus() {
    stopMonitoring();
}

ConnectionStatus& ConnectionStatus::shared() {
    static ConnectionStatus instance;
    return instance;
}

void ConnectionStatus::startMonitoring() {
    // A second start while already connected does nothing, so updates are never delivered twice.
    if (m_monitorConnection) {
        return;
    }
    // The platform default backend is tried first, then any backend that reports reachability. If
    // neither loads, the flag keeps its current value.
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return;
    }
    // Only Online counts as available; Local or Site reachability reads as unavailable.
    const auto usable = [](QNetworkInformation::Reachability r) {
        return r == QNetworkInformation::Reachability::Online;
    };
    m_monitorConnection = QObject::connect(
        info, &QNetworkInformation::reachabilityChanged, info,
        [this, usable](QNetworkInformation::Reachability r) { pathUpdated(usable(r)); });
    pathUpdated(usable(info->reachability()));
}

void ConnectionStatus::stopMonitoring() {
    if (m_monitorConnection) {
        QObject::disconnect(m_monitorConnection);
        m_monitorConnection = {};
    }
}

QString ConnectionStatus::connectionType() const {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return QStringLiteral("Unknown");
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return QStringLiteral("WiFi");
    case QNetworkInformation::TransportMedium::Cellular:
        return QStringLiteral("Cellular");
    case QNetworkInformation::TransportMedium::Ethernet:
        return QStringLiteral("Wired Ethernet");
    default:
        return QStringLiteral("Unknown");
    }
}

void ConnectionStatus::pathUpdated(bool available) {
    if (connectionStatusUpdated) {
        connectionStatusUpdated(available);
    }
    m_isNetworkAvailable.store(available);
    // An instance other than shared() also copies each update into the shared one.
    if (this != &shared()) {
        shared().setNetworkAvailable(available);
    }
}
