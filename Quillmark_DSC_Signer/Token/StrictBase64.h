#pragma once

#include <QByteArray>

#include <optional>

// Standard base64 in whole, padded groups of four and nothing else: no line breaks, no spaces,
// no missing "=". Qt's decoder, even when told to stop at errors, takes an unpadded tail; a
// digest cut short in transit must not be signed as if it were whole. Nothing when the text is
// not such base64; empty text decodes to empty bytes. Text handed over (moved in) is decoded in
// its own buffer when that is not shared.
std::optional<QByteArray> decodeStrictBase64(QByteArray text);
