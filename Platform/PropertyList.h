#pragma once

#include <QByteArray>
#include <QVariant>

// Property lists (XML or binary) to and from QVariant trees.
// Dictionaries map to QVariantMap, arrays to QVariantList, data to QByteArray,
// integers to qint64/quint64, reals to double, booleans to bool, dates to QDateTime.
namespace PropertyList {

// Parses XML or binary property-list bytes. Returns an invalid QVariant when the bytes
// are not a property list, or when a string or key in it holds a NUL character.
QVariant read(const QByteArray& bytes);

// Writes a binary property list. Returns an empty array when the value holds a type
// that has no property-list form (the caller must not store that).
QByteArray writeBinary(const QVariant& value);

// Writes an XML property list; the same rule as writeBinary for unsupported types.
QByteArray writeXml(const QVariant& value);

} // namespace PropertyList
