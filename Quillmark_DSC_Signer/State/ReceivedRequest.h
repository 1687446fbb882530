#pragma once

#include <QString>

#include <optional>

// A web signing request named by a "receivedDocument" or "qmguest" link. The values are
// taken from the link as they stand (no percent-decoding).
struct ReceivedRequest {
    std::optional<QString> receivedRequestId; // "requestId"
    std::optional<QString> statelessAuth;     // "statelessAuth"
    std::optional<QString> actionId;          // "actionId"
};
