#include "HexEncodedString.h"

QString hexEncodedString(const QByteArray& bytes) {
    // Written straight into the text: a certificate list makes one per certificate.
    static constexpr char16_t digits[] = u"0123456789abcdef";
    QString text(2 * bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        *out++ = QChar(digits[value >> 4]);
        *out++ = QChar(digits[value & 0x0f]);
    }
    return text;
}
