#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tokenkit {

// The longest name the kit hands on, in characters. X.520 bounds a common name at 64; a longer
// one comes from a certificate made to disturb whoever shows it.
inline constexpr size_t kDisplayNameCharacters = 64;

// A text from a token or a certificate (a label, a maker's name, a common name) made fit to show
// on one line and to store as shown: valid UTF-8, where what does not decode becomes U+FFFD;
// without control characters (NUL included), bidirectional embeddings, overrides and isolates,
// or line and paragraph separators, which would hide part of it, reverse it or break it over
// lines; and at most maxCharacters characters, a cut text ending in "…".
std::string displayText(std::string_view text, size_t maxCharacters);

} // namespace tokenkit
