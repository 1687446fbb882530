#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// One remembered PKCS#11 module, as stored under "USBSign_TokenProviderList".
struct USBTokenProviderItem {
    QString manufacturerName;
    QString dylibPath;
    std::optional<QString> description;
    bool isLoggedIn = false;
    QString lastPathcomponent;

    bool operator==(const USBTokenProviderItem&) const = default;

    // The stored dictionary: the five keys, "description" only when present.
    QVariantMap toPropertyList() const;
    // Requires "manufacturerName", "dylibPath" and "lastPathcomponent" as strings and
    // "isLoggedIn" as a boolean; "description", when present, must be a string. Anything else
    // gives no item.
    static std::optional<USBTokenProviderItem> fromPropertyList(const QVariant& value);

    // The whole list as a binary property list (root: an array, one dictionary per module).
    // Empty bytes when it cannot be written.
    static QByteArray encodeList(const QList<USBTokenProviderItem>& items);
    // No list when the bytes are not a property list array of such records, with error (when
    // given) saying why; one bad entry fails the whole list.
    static std::optional<QList<USBTokenProviderItem>> decodeList(const QByteArray& bytes,
                                                                 QString* error = nullptr);
};
