#pragma once

#include <QStringView>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

// A secret the user typed (a PIN) as UTF-16, in a buffer of its own that is overwritten before
// it is released. Its size is set when it is made, so the buffer never moves and leaves no
// partial copy behind; a copy is a buffer of its own, overwritten in its turn. Nothing of it is
// shared with a QString, whose buffers are released without being overwritten.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(QStringView text);
    // `size` zeros, to be filled through data().
    explicit SecretText(qsizetype size);
    SecretText(const SecretText& other);
    SecretText& operator=(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Valid while this object lives and is not assigned to.
    QStringView view() const { return QStringView(m_units.get(), m_size); }
    char16_t* data() { return m_units.get(); }

    // Runs `use` with the text in UTF-8, in a buffer that is overwritten when `use` returns or
    // throws; returns what `use` returns.
    template <typename Use> decltype(auto) withUtf8(Use&& use) const {
        const Utf8 bytes(view());
        return std::forward<Use>(use)(bytes.view());
    }

    // Overwrites `size` bytes at `data` in a way the compiler does not leave out.
    static void wipe(void* data, std::size_t size);

private:
    class Utf8 {
    public:
        explicit Utf8(QStringView text);
        ~Utf8();
        Utf8(const Utf8&) = delete;
        Utf8& operator=(const Utf8&) = delete;
        std::string_view view() const { return std::string_view(m_bytes.get(), m_size); }

    private:
        std::unique_ptr<char[]> m_bytes;
        std::size_t m_room = 0;
        std::size_t m_size = 0;
    };

    void release();

    std::unique_ptr<char16_t[]> m_units;
    qsizetype m_size = 0;
};
