/*
 * Builds the visible signature box. The constructor measures every line with Helvetica's WinAnsi
 * widths and sizes the box to the widest line and the line count. contentStream writes the lines
 * as one text object, one leading apart, starting below the top edge. placeIn puts the box in a
 * corner of the page as shown after /Rotate, and returns the widget's user-space rectangle and a
 * form matrix that keeps the text upright. Measuring and writing both pass the text through
 * toWinAnsi, so the measured widths match the bytes that are drawn.
 */
#include "PdfSignatureAppearance.h"

#include <qpdf/QUtil.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tokenkit {

namespace {

// Space in points between the box's edges and the text. The constructor adds it on both sides of
// the width and the height.
constexpr double kPadding = 4.0;
// Line height as a multiple of the font size. It sets both the box height and the TL leading, so
// the drawn lines fill exactly the measured height.
constexpr double kLineSpacing = 1.25;
constexpr double kMargin = 20.0; // from the page's edges

// Helvetica advance widths (AFM), WinAnsi codes 32 to 255; the codes WinAnsi leaves unassigned
// (never emitted) have the width of '?'.
constexpr std::array<short, 224> kHelveticaWidths = {
    278,  278, 355, 556, 556, 889,  667,  191,  333, 333,  389, 584, 278,  333, 278, 278,  // 32
    556,  556, 556, 556, 556, 556,  556,  556,  556, 556,  278, 278, 584,  584, 584, 556,  // 48
    1015, 667, 667, 722, 722, 667,  611,  778,  722, 278,  500, 667, 556,  833, 722, 778,  // 64
    667,  778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 278, 278,  278, 469, 556,  // 80
    333,  556, 556, 500, 556, 556,  278,  556,  556, 222,  222, 500, 222,  833, 556, 556,  // 96
    556,  556, 333, 500, 278, 556,  500,  722,  500, 500,  500, 334, 260,  334, 584, 556,  // 112
    556,  556, 222, 556, 333, 1000, 556,  556,  333, 1000, 667, 333, 1000, 556, 611, 556,  // 128
    556,  222, 222, 333, 333, 350,  556,  1000, 333, 1000, 500, 333, 944,  556, 500, 667,  // 144
    278,  333, 556, 556, 556, 556,  260,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 160
    400,  584, 333, 333, 333, 578,  537,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 176
    667,  667, 667, 667, 667, 667,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 192
    722,  722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 208
    556,  556, 556, 556, 556, 556,  889,  500,  556, 556,  556, 556, 278,  278, 278, 278,  // 224
    556,  556, 556, 556, 556, 556,  556,  584,  611, 556,  556, 556, 556,  500, 556, 500}; // 240

// True for bytes from 0x20 up, except DEL and the five listed codes. toWinAnsi turns every byte
// this rejects into '?'.
bool isDrawable(unsigned char c) {
    switch (c) {
    case 0x7f:
    case 0x81:
    case 0x8d:
    case 0x8f:
    case 0x90:
    case 0x9d:
        return false;
    default:
        return c >= 0x20;
    }
}

// UTF-8 to WinAnsi bytes; characters WinAnsi lacks, and control characters, become '?'.
std::string toWinAnsi(std::string utf8) {
    // qpdf gives WinAnsi's tilde (0x98) to the combining tilde only; the spacing small tilde is
    // what text usually holds.
    const std::string smallTilde = "\xcb\x9c";
    // The search resumes at the replaced position. The two replacement bytes never contain the
    // searched pair, so the loop moves forward and ends.
    for (size_t at = utf8.find(smallTilde); at != std::string::npos; at = utf8.find(smallTilde, at))
        utf8.replace(at, smallTilde.size(), "\xcc\x83");
    // Characters the conversion cannot represent become the '?' given here.
    std::string out = QUtil::utf8_to_win_ansi(utf8, '?');
    // The conversion can still pass control bytes and the listed unassigned codes through, so
    // these are caught here as well.
    for (char& c : out)
        if (!isDrawable(static_cast<unsigned char>(c)))
            c = '?';
    return out;
}

// The table starts at code 32, so a byte c maps to index c-32 (0 to 223). Bytes below 32 are
// measured as '?', which is how toWinAnsi would have rewritten them.
double glyphWidth(unsigned char c) {
    return c >= 32 ? kHelveticaWidths[c - 32] : kHelveticaWidths['?' - 32];
}

} // namespace

// Fixed notation with three decimals, then trailing zeros and a bare dot are removed. For example,
// 12.5 gives "12.500" and then "12.5", and 3 gives "3.000" and then "3". Small negatives such as
// -0.0004 round to "-0.000", trim to "-0" and are returned as "0".
std::string pdfNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

// "cert_cn" is expanded first, then "current_dt" over the result. Each search resumes just after
// the inserted value, so a value that contains its own token is not expanded again and cannot
// loop.
std::string expandAppearanceLine(std::string line, const std::string& commonName,
                                 const std::string& dateTime) {
    for (const auto& [token, value] :
         {std::pair<std::string, std::string>{"cert_cn", commonName}, {"current_dt", dateTime}}) {
        for (size_t at = line.find(token); at != std::string::npos;
             at = line.find(token, at + value.size()))
            line.replace(at, token.size(), value);
    }
    return line;
}

// Width is the widest line in glyph units, scaled by fontSize/1000, plus padding, rounded up. For
// example, 5000 units at size 10 gives 50 + 8 = 58. Height for 3 lines at size 10 is 3 × 12.5 + 8
// = 45.5, rounded up to 46.
PdfSignatureAppearance::PdfSignatureAppearance(const std::vector<std::string>& lines,
                                               double fontSize)
    : m_lines(lines)
    , m_fontSize(fontSize) {
    double widest = 0;
    for (const std::string& line : m_lines)
        widest = std::max(widest, textWidth(line));
    m_width = std::ceil(widest * m_fontSize / 1000.0 + 2 * kPadding);
    m_height = std::ceil(double(m_lines.size()) * m_fontSize * kLineSpacing + 2 * kPadding);
}

// q/Q keep the graphics state local to the form. TL sets the leading that each T* moves down by,
// and Td sets the first baseline. For example, height 46 at size 10 gives 46 − 4 − 9.3 = 32.7.
std::string PdfSignatureAppearance::contentStream() const {
    const double leading = m_fontSize * kLineSpacing;
    // First baseline: one line height below the top, less the descender room.
    const double firstBaseline = m_height - kPadding - m_fontSize * 0.93;
    std::string out = "q\nBT\n/F1 " + pdfNumber(m_fontSize) + " Tf\n" + pdfNumber(leading) +
                      " TL\n" + pdfNumber(kPadding) + " " + pdfNumber(firstBaseline) + " Td\n";
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0)
            out += "T*\n";
        out += literalString(m_lines[i]) + " Tj\n";
    }
    out += "ET\nQ\n";
    return out;
}

PdfSignatureAppearance::Placement
PdfSignatureAppearance::placeIn(const std::array<double, 4>& pageBox,
                                const SignatureAppearanceOptions& where, int rotate) const {
    const double llx = std::min(pageBox[0], pageBox[2]);
    const double urx = std::max(pageBox[0], pageBox[2]);
    const double lly = std::min(pageBox[1], pageBox[3]);
    const double ury = std::max(pageBox[1], pageBox[3]);
    // Normalises any multiple of 90 into 0 to 359, so -90 becomes 270.
    const int turn = ((rotate % 360) + 360) % 360;
    const bool sideways = turn == 90 || turn == 270;
    // The page as shown: its width and height, and the box's corners in it.
    const double shownWidth = sideways ? ury - lly : urx - llx;
    const double shownHeight = sideways ? urx - llx : ury - lly;
    // Any horizontal choice other than Right means the left margin, and any vertical choice other
    // than Top means the bottom margin.
    const double x = where.x == SignatureAppearanceOptions::Horizontal::Right
                         ? shownWidth - kMargin - m_width
                         : kMargin;
    const double y = where.y == SignatureAppearanceOptions::Vertical::Top
                         ? shownHeight - kMargin - m_height
                         : kMargin;
    // From shown coordinates back to the page's user space.
    auto toUser = [&](double sx, double sy) -> std::pair<double, double> {
        switch (turn) {
        case 90:
            return {urx - sy, lly + sx};
        case 180:
            return {urx - sx, ury - sy};
        case 270:
            return {llx + sy, ury - sx};
        default:
            return {llx + sx, lly + sy};
        }
    };
    const auto [x1, y1] = toUser(x, y);
    const auto [x2, y2] = toUser(x + m_width, y + m_height);
    Placement placement;
    // Rotation can swap which corner is lower-left, so the rect takes the minimum and maximum of
    // each axis.
    placement.rect = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const std::string w = pdfNumber(m_width);
    const std::string h = pdfNumber(m_height);
    // Each matrix rotates the BBox [0 0 w h] and then shifts it back to non-negative coordinates,
    // so its size matches the rect. For example, at 90 degrees (x,y) maps to (h−y, x), so (0,0)
    // goes to (h,0) and (w,h) goes to (0,w).
    switch (turn) {
    case 90:
        placement.matrix = "[0 1 -1 0 " + h + " 0]";
        break;
    case 180:
        placement.matrix = "[-1 0 0 -1 " + w + " " + h + "]";
        break;
    case 270:
        placement.matrix = "[0 -1 1 0 0 " + w + "]";
        break;
    default:
        placement.matrix = "[1 0 0 1 0 0]";
    }
    return placement;
}

// Only parentheses and backslash need escaping. toWinAnsi has already replaced control bytes, so
// no other escapes are written.
std::string PdfSignatureAppearance::literalString(const std::string& utf8) {
    std::string out = "(";
    for (char c : toWinAnsi(utf8)) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// The result is in thousandths of the font size. The constructor scales it by fontSize/1000.
double PdfSignatureAppearance::textWidth(const std::string& utf8) {
    double width = 0;
    for (char c : toWinAnsi(utf8))
        width += glyphWidth(static_cast<unsigned char>(c));
    return width;
}

} // namespace tokenkit
