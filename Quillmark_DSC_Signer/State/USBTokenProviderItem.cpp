/*
 * Converts remembered PKCS#11 module records to and from property-list form. toPropertyList and
 * fromPropertyList map one record to a dictionary under the five keys below. encodeList and
 * decodeList wrap an array of such dictionaries in a binary property list through PropertyList.
 * Decoding checks each member's type rather than converting it, so a record of the wrong shape is
 * refused instead of being read with defaults.
 */
#include "USBTokenProviderItem.h"

#include "PropertyList.h"

namespace {

// These key spellings are part of the stored format: renaming one makes every list saved earlier
// unreadable, since decoding requires them.
const QString kManufacturerName = QStringLiteral("manufacturerName");
const QString kDylibPath = QStringLiteral("dylibPath");
const QString kDescription = QStringLiteral("description");
const QString kIsLoggedIn = QStringLiteral("isLoggedIn");
const QString kLastPathcomponent = QStringLiteral("lastPathcomponent");

std::optional<QString> stringMember(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    // Only a real string passes; a number or boolean under the key gives none rather than its text
    // form.
    if (it == map.cend() || it->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

} // namespace

QVariantMap USBTokenProviderItem::toPropertyList() const {
    QVariantMap map{{kManufacturerName, manufacturerName},
                    {kDylibPath, dylibPath},
                    {kIsLoggedIn, isLoggedIn},
                    {kLastPathcomponent, lastPathcomponent}};
    // An absent description leaves the key out, which fromPropertyList reads back as absent.
    if (description) {
        map.insert(kDescription, *description);
    }
    return map;
}

std::optional<USBTokenProviderItem> USBTokenProviderItem::fromPropertyList(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    const QVariantMap map = value.toMap();
    USBTokenProviderItem item;
    const auto manufacturer = stringMember(map, kManufacturerName);
    const auto path = stringMember(map, kDylibPath);
    const auto last = stringMember(map, kLastPathcomponent);
    const auto loggedIn = map.constFind(kIsLoggedIn);
    // isLoggedIn must be a real boolean, not a string or number that could be converted to one.
    if (!manufacturer || !path || !last || loggedIn == map.cend() ||
        loggedIn->typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    // A present key holding a non-string refuses the whole record rather than just dropping the
    // description.
    if (map.contains(kDescription)) {
        item.description = stringMember(map, kDescription);
        if (!item.description) {
            return std::nullopt;
        }
    }
    item.manufacturerName = *manufacturer;
    item.dylibPath = *path;
    item.isLoggedIn = loggedIn->toBool();
    item.lastPathcomponent = *last;
    return item;
}

QByteArray USBTokenProviderItem::encodeList(const QList<USBTokenProviderItem>& items) {
    QVariantList array;
    array.reserve(items.size());
    for (const USBTokenProviderItem& item : items) {
        array.append(item.toPropertyList());
    }
    return PropertyList::writeBinary(array);
}

std::optional<QList<USBTokenProviderItem>> USBTokenProviderItem::decodeList(const QByteArray& bytes,
                                                                            QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<QList<USBTokenProviderItem>> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    QString why;
    const QVariant root = PropertyList::read(bytes, &why);
    if (!root.isValid()) {
        return fail(QStringLiteral("it is not a property list: ") + why);
    }
    if (root.typeId() != QMetaType::QVariantList) {
        return fail(QStringLiteral("it does not hold an array"));
    }
    const QVariantList entries = root.toList();
    QList<USBTokenProviderItem> items;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto item = fromPropertyList(entries[i]);
        if (!item) {
            // The position is counted from one, so a failure at index 2 reports "entry 3".
            return fail(QStringLiteral("entry %1 is not a module record").arg(i + 1));
        }
        items.append(std::move(*item));
    }
    return items;
}
