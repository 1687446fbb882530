#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists (XML or binary) to and from QVariant trees.
// Dictionaries map to QVariantMap, arrays to QVariantList, data to QByteArray,
// integers to qint64/quint64, reals to double, booleans to bool, dates to QDateTime.
//
// Every property list the program reads comes from somewhere it does not control (the settings
// file, a bundle's Info.plist or string table, a downloaded application), and the parser
// underneath recurses once per level of nesting and copies a shared object once per reference.
// So read() measures the bytes first, without recursion, and refuses what goes beyond bounds
// that no property list of this program, nor any real Info.plist, comes near.
namespace PropertyList {

// The most bytes read() takes.
inline constexpr qsizetype maximumSize = 4 * 1024 * 1024;
// The deepest nesting read() takes: the root is at level 1, whatever it holds at level 2.
inline constexpr int maximumDepth = 32;
// The most values read() takes, dictionary keys included, each value counted as often as the
// list refers to it.
inline constexpr qsizetype maximumValues = 100000;

// Parses XML or binary property-list bytes. Returns an invalid QVariant when the bytes are not
// a property list, go beyond the bounds above, or hold a NUL character in a string or key;
// error, when given, then says why.
QVariant read(const QByteArray& bytes, QString* error = nullptr);

// Writes a binary property list. Returns an empty array when the value holds a type
// that has no property-list form (the caller must not store that).
QByteArray writeBinary(const QVariant& value);

// Writes an XML property list; the same rule as writeBinary for unsupported types.
QByteArray writeXml(const QVariant& value);

} // namespace PropertyList
