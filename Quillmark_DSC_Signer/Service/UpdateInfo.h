#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The update-information document: the newest version, where to get it and its notes.
struct UpdateInfo {
    QString latest_version;
    QString download_url;
    QString release_notes;

    // Reads the document: a JSON object whose three members are all JSON strings (other members
    // are ignored). On failure returns nothing and, when given, sets error to why.
    static std::optional<UpdateInfo> decode(const QByteArray& json, QString* error = nullptr);
};
