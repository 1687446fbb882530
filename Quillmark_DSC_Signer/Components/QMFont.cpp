#include "QMFont.h"

#include <QFontDatabase>
#include <QtMath>

QFont QMFont::systemFont(qreal size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sizes are logical pixels, so the font must not depend on the screen's dots per inch.
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

QFont QMFont::boldFontWithSize(qreal size) {
    return systemFont(size, QFont::Bold);
}

QFont QMFont::preferredFont(TextStyle style) {
    switch (style) {
    case TextStyle::Body:
        return systemFont(17);
    case TextStyle::Headline:
        return systemFont(17, QFont::DemiBold);
    case TextStyle::Subheadline:
        return systemFont(15);
    case TextStyle::Callout:
        return systemFont(16);
    case TextStyle::Footnote:
        return systemFont(13);
    }
    return systemFont(17);
}
