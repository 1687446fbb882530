#pragma once

// The program's way onto the network: HTTPS, the local socket between launches, reachability.
// Its implementation (Qt Network, with the TLS, proxy and Kerberos libraries behind it) is the
// networking module, QuillmarkNetworking.so in the bundle's Frameworks folder, which the program
// loads on first use so that its start does not wait for those libraries. The program and the
// module come from the same build, so C++ types cross it unchanged.

#include "HTTPTransport.h"
#include "LocalMessageServer.h"
#include "NetworkReachability.h"

#include <QByteArray>
#include <QString>

#include <memory>

class Networking {
public:
    virtual std::unique_ptr<HTTPTransport> makeHTTPTransport() = 0;
    virtual std::unique_ptr<LocalMessageServer> makeLocalMessageServer() = 0;
    virtual std::unique_ptr<NetworkReachability> makeReachability() = 0;

    // Connects to the LocalMessageServer at path and sends it message as one line; false with
    // *error when no server takes it within the time-outs.
    virtual bool sendLocalMessage(const QString& path, const QByteArray& message,
                                  int connectTimeoutMs, int writeTimeoutMs, QString* error) = 0;

protected:
    ~Networking() = default;
};

// The module's one entry: its Networking, which lives as long as the process.
extern "C" Networking* quillmarkNetworking();

using QuillmarkNetworkingFunction = decltype(&quillmarkNetworking);

inline constexpr const char* quillmarkNetworkingSymbol = "quillmarkNetworking";
