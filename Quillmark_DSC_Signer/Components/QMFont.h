#pragma once

#include <QFont>

// Fonts of the application. Sizes are in points, which are Qt logical pixels.
class QMFont {
public:
    // The text styles whose preferred fonts the components use.
    enum class TextStyle { Body, Headline, Subheadline, Callout, Footnote };

    // The system font of that size with bold weight.
    static QFont boldFontWithSize(qreal size);
    // The system font of that size and weight.
    static QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
    // The desktop's font for a text style, at the style's standard size.
    static QFont preferredFont(TextStyle style);
};
