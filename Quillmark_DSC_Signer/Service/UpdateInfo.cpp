/*
 * Turns an update-information JSON document into an UpdateInfo. It requires a top-level object in
 * which latest_version, download_url and release_notes are all strings. Each failure gives nullopt
 * and, when error is not null, a reason that starts with a category word.
 */
#include "UpdateInfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

std::optional<UpdateInfo> UpdateInfo::decode(const QByteArray& json, QString* error) {
    // Every failure path goes through here, so a null error pointer is allowed.
    auto fail = [error](const QString& why) -> std::optional<UpdateInfo> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // For example, input cut off mid-object reports the parser's message and the byte offset
        // where parsing stopped.
        return fail(QStringLiteral("dataCorrupted: the data is not valid JSON (%1 at offset %2)")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    }
    if (!document.isObject()) {
        return fail(QStringLiteral("typeMismatch: expected a JSON object at the top level"));
    }
    const QJsonObject object = document.object();
    UpdateInfo info;
    // Pairs each required key with the field it fills, in the order they are checked.
    const std::pair<const char*, QString*> members[] = {
        {"latest_version", &info.latest_version},
        {"download_url", &info.download_url},
        {"release_notes", &info.release_notes},
    };
    // Stops at the first key that is missing or not a string. For example, {"latest_version": 2,
    // ...} fails with a typeMismatch for "latest_version". Extra keys are ignored, and empty
    // strings are accepted.
    for (const auto& [key, field] : members) {
        const auto it = object.constFind(QLatin1String(key));
        if (it == object.constEnd()) {
            return fail(
                QStringLiteral("keyNotFound: no value for the key \"%1\"").arg(QLatin1String(key)));
        }
        if (!it->isString()) {
            return fail(QStringLiteral("typeMismatch: expected a string for the key \"%1\"")
                            .arg(QLatin1String(key)));
        }
        *field = it->toString();
    }
    return info;
}
