#include "DisplayText.h"

#include <openssl/asn1.h>

#include <vector>

namespace tokenkit {

namespace {

constexpr unsigned long kReplacement = 0xFFFD;
constexpr unsigned long kEllipsis = 0x2026;

bool hidden(unsigned long c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) // C0, DEL, C1
           || c == 0x2028 || c == 0x2029        // line and paragraph separators
           || (c >= 0x202A && c <= 0x202E)      // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069);     // isolates
}

void append(std::string& out, unsigned long c) {
    unsigned char bytes[6];
    const int size = UTF8_putc(bytes, sizeof bytes, c);
    out.append(reinterpret_cast<const char*>(bytes), size_t(size > 0 ? size : 0));
}

} // namespace

std::string displayText(std::string_view text, size_t maxCharacters) {
    std::vector<unsigned long> characters;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t left = text.size();
    // Decoding stops once it is clear that the text will be cut: the rest is never shown.
    while (left > 0 && characters.size() <= maxCharacters) {
        unsigned long c = 0;
        // Refuses overlong forms, surrogates and values beyond U+10FFFF as well: each byte of
        // what does not decode stands for itself, as U+FFFD.
        int used = UTF8_getc(p, int(left < 8 ? left : 8), &c);
        if (used <= 0) {
            c = kReplacement;
            used = 1;
        }
        p += used;
        left -= size_t(used);
        if (!hidden(c))
            characters.push_back(c);
    }
    if (characters.size() > maxCharacters) {
        characters.resize(maxCharacters > 0 ? maxCharacters - 1 : 0);
        if (maxCharacters > 0)
            characters.push_back(kEllipsis);
    }
    std::string out;
    out.reserve(characters.size());
    for (unsigned long c : characters)
        append(out, c);
    return out;
}

} // namespace tokenkit
