#pragma once

#include <QFont>
#include <QSize>
#include <QSizeF>
#include <QString>

// Localisation and text measuring.
namespace QMString {

// The text for key in the main bundle's string table; the key itself when it has no entry.
QString localized(const QString& key);

// The size of text drawn on one line in font, each dimension rounded up to a whole point;
// (0, 0) for the empty text.
QSize sizeWithFont(const QString& text, const QFont& font);

// The size of the bounding rectangle of text drawn in font inside maxSize, wrapping lines
// at the maximum width; not rounded. (0, 0) for the empty text.
QSizeF boundingSize(const QString& text, const QFont& font, const QSizeF& maxSize);

} // namespace QMString
