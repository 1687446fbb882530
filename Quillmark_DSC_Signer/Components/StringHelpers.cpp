/*
 * Thin wrappers over the main bundle's string table and QFontMetricsF. Both measuring functions
 * return (0, 0) for empty text without building metrics.
 */
#include "StringHelpers.h"

#include "Bundle.h"

#include <QFontMetricsF>
#include <QtMath>

namespace QMString {

QString localized(const QString& key) {
    return Bundle::main().localizedString(key);
}

QSize sizeWithFont(const QString& text, const QFont& font) {
    if (text.isEmpty()) {
        return {0, 0};
    }
    const QFontMetricsF metrics(font);
    // The 1e6-point square is large enough that the single line is measured at its full width.
    const QRectF rect = metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::TextSingleLine, text);
    return {int(qCeil(rect.width())), int(qCeil(rect.height()))};
}

QSizeF boundingSize(const QString& text, const QFont& font, const QSizeF& maxSize) {
    if (text.isEmpty()) {
        return {0, 0};
    }
    const QFontMetricsF metrics(font);
    return metrics
        .boundingRect(QRectF(QPointF(0, 0), maxSize), Qt::TextWordWrap | Qt::AlignLeft, text)
        .size();
}

} // namespace QMString
