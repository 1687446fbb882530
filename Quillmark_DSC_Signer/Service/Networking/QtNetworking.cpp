/*
 * The Qt implementation of the Networking factory: each make function returns a new Qt-backed
 * object. quillmarkNetworking() exposes one process-wide instance through an unmangled, exported
 * symbol so that a loader can find it by name.
 */
#include "QtNetworking.h"

#include "QtHTTPTransport.h"
#include "QtLocalMessageServer.h"
#include "QtNetworkReachability.h"

std::unique_ptr<HTTPTransport> QtNetworking::makeHTTPTransport() {
    return std::make_unique<QtHTTPTransport>();
}

std::unique_ptr<LocalMessageServer> QtNetworking::makeLocalMessageServer() {
    return std::make_unique<QtLocalMessageServer>();
}

std::unique_ptr<NetworkReachability> QtNetworking::makeReachability() {
    return std::make_unique<QtNetworkReachability>();
}

bool QtNetworking::sendLocalMessage(const QString& path, const QByteArray& message,
                                    int connectTimeoutMs, int writeTimeoutMs, QString* error) {
    return QtLocalMessageServer::send(path, message, connectTimeoutMs, writeTimeoutMs, error);
}

// extern "C" keeps the name unmangled and default visibility exports it. The function-local static
// is built on first call, and every call returns the same pointer.
extern "C" __attribute__((visibility("default"))) Networking* quillmarkNetworking() {
    static QtNetworking networking;
    return &networking;
}
