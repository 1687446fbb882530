/*
 * Checks the length first, then runs Qt's aborting decoder; either failure gives nullopt.
 */
#include "StrictBase64.h"

std::optional<QByteArray> decodeStrictBase64(QByteArray text) {
    // A 7-character text stops here.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    auto result =
        QByteArray::fromBase64Encoding(std::move(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}
