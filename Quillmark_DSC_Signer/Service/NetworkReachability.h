#pragma once

#include <QString>

#include <functional>

// Whether the machine is online, as the system's network information tells it.
class NetworkReachability {
public:
    using ChangeHandler = std::function<void(bool online)>;

    virtual ~NetworkReachability() = default;

    // Reports the current state through onChange at once and every change after, until this
    // object goes. False when the system offers no reachability information.
    virtual bool start(ChangeHandler onChange) = 0;

    // "WiFi", "Cellular", "Wired Ethernet" or "Unknown".
    virtual QString connectionType() const = 0;
};
