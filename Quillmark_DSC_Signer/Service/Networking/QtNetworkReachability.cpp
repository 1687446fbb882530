/*
 * Reports network reachability through QNetworkInformation. start() loads a backend, subscribes
 * the handler to reachability changes and reports the current state once. connectionType() turns
 * the backend's transport medium into a short label.
 */
#include "QtNetworkReachability.h"

#include <QNetworkInformation>

namespace {

bool isOnline(QNetworkInformation::Reachability reachability) {
    return reachability == QNetworkInformation::Reachability::Online;
}

} // namespace

QtNetworkReachability::~QtNetworkReachability() {
    QObject::disconnect(m_connection);
}

bool QtNetworkReachability::start(ChangeHandler onChange) {
    // Falls back to any backend that supports reachability when the platform default cannot be
    // loaded.
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        return false;
    }
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) {
        return false;
    }
    // Drops the subscription from an earlier start(), so calling start() again leaves only the
    // newest handler receiving changes.
    QObject::disconnect(m_connection);
    m_connection = QObject::connect(
        info, &QNetworkInformation::reachabilityChanged, info,
        [onChange](QNetworkInformation::Reachability r) { onChange(isOnline(r)); });
    // The handler hears the present state right away and does not have to wait for the first
    // change.
    onChange(isOnline(info->reachability()));
    return true;
}

// Returns "Unknown" when no backend was loaded and for any medium not listed, such as Bluetooth.
QString QtNetworkReachability::connectionType() const {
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
