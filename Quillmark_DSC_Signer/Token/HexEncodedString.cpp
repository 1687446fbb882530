/*
 * Lower-case hex of the bytes: the bytes 0x0A 0xFF give "0aff".
 */
#include "HexEncodedString.h"

QString hexEncodedString(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}
