#pragma once

#include <QString>

#include <optional>

// A request named by a "signrequest" link: kept and counted as pending, never carried out.
struct SentRequest {
    std::optional<QString> requestId; // "id"
};
