#pragma once

#include "PdfSigningOptions.h"

#include <array>
#include <string>
#include <vector>

namespace tokenkit {

// The visible box of a signature: lines of text in a standard font (Helvetica, WinAnsi), sized
// to fit them, placed in a corner of the page.
class PdfSignatureAppearance {
public:
    // lines: the option lines with "cert_cn" and "current_dt" already replaced (UTF-8).
    PdfSignatureAppearance(const std::vector<std::string>& lines, double fontSize);

    double width() const { return m_width; }
    double height() const { return m_height; }

    // The form XObject's content stream; the font is the resource named /F1.
    std::string contentStream() const;

    struct Placement {
        std::array<double, 4> rect; // the widget's /Rect in the page's user space
        std::string matrix;         // the form's /Matrix, so that the text reads upright
    };
    // The box in the given corner of pageBox as the page is shown, that is after its /Rotate
    // (a multiple of 90 degrees).
    Placement placeIn(const std::array<double, 4>& pageBox, const SignatureAppearanceOptions& where,
                      int rotate = 0) const;

    // Text as a PDF literal string in WinAnsi; characters WinAnsi lacks become '?'.
    static std::string literalString(const std::string& utf8);
    // Width of the text in Helvetica at font size 1000 (glyph space units).
    static double textWidth(const std::string& utf8);

private:
    std::vector<std::string> m_lines;
    double m_fontSize;
    double m_width = 0;
    double m_height = 0;
};

// "cert_cn" and "current_dt" replaced in a line of the appearance options.
std::string expandAppearanceLine(std::string line, const std::string& commonName,
                                 const std::string& dateTime);

// PDF number text without exponent and with at most three decimals.
std::string pdfNumber(double value);

} // namespace tokenkit
