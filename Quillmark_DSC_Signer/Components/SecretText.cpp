/*
 * Every path that gives up the UTF-16 units goes through release, which overwrites them before
 * freeing: the destructor, move assignment, and copy assignment (by way of a move). The UTF-8 form
 * exists only in a Utf8 object on withUtf8's stack, and its whole buffer is wiped in that object's
 * destructor.
 */
#include "SecretText.h"

#include <QStringEncoder>

#include <algorithm>

#include <openssl/crypto.h>

void SecretText::wipe(void* data, std::size_t size) {
    if (data && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

SecretText::SecretText(QStringView text)
    : SecretText(text.size()) {
    std::copy_n(text.utf16(), m_size, m_units.get());
}

// A size of zero or less gives no buffer and size 0, so view() is empty and release hands wipe a
// null pointer, which it skips.
SecretText::SecretText(qsizetype size)
    : m_units(size > 0 ? std::make_unique<char16_t[]>(std::size_t(size)) : nullptr)
    , m_size(size > 0 ? size : 0) {}

SecretText::SecretText(const SecretText& other)
    : SecretText(other.view()) {}

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        // Built first, so a failed allocation leaves this object untouched; the move then wipes
        // the old buffer before taking the copy's.
        SecretText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretText::SecretText(SecretText&& other) noexcept
    : m_units(std::move(other.m_units))
    , m_size(std::exchange(other.m_size, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        release();
        m_units = std::move(other.m_units);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretText::~SecretText() {
    release();
}

void SecretText::release() {
    wipe(m_units.get(), std::size_t(m_size) * sizeof(char16_t));
    m_units.reset();
    m_size = 0;
}

SecretText::Utf8::Utf8(QStringView text) {
    QStringEncoder encoder(QStringEncoder::Utf8);
    m_room = std::size_t(encoder.requiredSpace(text.size()));
    if (m_room == 0) {
        return;
    }
    // Written straight into a buffer of ours: the encoder's own results would be QByteArrays.
    m_bytes = std::make_unique<char[]>(m_room);
    m_size = std::size_t(encoder.appendToBuffer(m_bytes.get(), text) - m_bytes.get());
}

SecretText::Utf8::~Utf8() {
    // Wipes all m_room bytes allocated rather than only the m_size bytes written; when nothing was
    // allocated, wipe gets null and does nothing.
    wipe(m_bytes.get(), m_room);
}
