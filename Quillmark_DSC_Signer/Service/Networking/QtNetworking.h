/*
 * Networking built on Qt Network: it creates the HTTP transport, the local message server and the
 * reachability monitor, and sends one-line local messages through QtLocalMessageServer::send.
 */
#pragma once

#include "Networking.h"

// The networking module's Networking, over Qt Network.
class QtNetworking final : public Networking {
public:
    std::unique_ptr<HTTPTransport> makeHTTPTransport() override;
    std::unique_ptr<LocalMessageServer> makeLocalMessageServer() override;
    std::unique_ptr<NetworkReachability> makeReachability() override;
    bool sendLocalMessage(const QString& path, const QByteArray& message, int connectTimeoutMs,
                          int writeTimeoutMs, QString* error) override;
};
