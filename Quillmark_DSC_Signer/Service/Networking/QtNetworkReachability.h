/*
 * Implements NetworkReachability with QNetworkInformation and holds the single signal connection
 * that start() sets up and the destructor removes.
 */
#pragma once

#include "NetworkReachability.h"

#include <QMetaObject>

// NetworkReachability over QNetworkInformation.
class QtNetworkReachability final : public NetworkReachability {
public:
    ~QtNetworkReachability() override;

    bool start(ChangeHandler onChange) override;
    QString connectionType() const override;

private:
    QMetaObject::Connection m_connection;
};
