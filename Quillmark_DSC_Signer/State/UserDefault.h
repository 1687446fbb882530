#pragma once

#include "UserSettings.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <optional>
#include <type_traits>

namespace UserDefaultDetail {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// The stored value when it is of type T (nothing stored, or another type, gives none).
template <typename T> std::optional<T> storedAs(const QVariant& stored) {
    if constexpr (IsOptional<T>::value) {
        if (auto inner = storedAs<typename T::value_type>(stored)) {
            return T(std::move(*inner));
        }
        return std::nullopt;
    } else {
        if (stored.isValid() && stored.metaType() == QMetaType::fromType<T>()) {
            return stored.value<T>();
        }
        return std::nullopt;
    }
}

// Text, data, booleans and integers are stored; anything else (an absent optional included)
// removes the key.
template <typename T> std::optional<QVariant> storableForm(const T& value) {
    if constexpr (IsOptional<T>::value) {
        return value ? storableForm(*value) : std::nullopt;
    } else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QByteArray> ||
                         std::is_same_v<T, bool>) {
        return QVariant::fromValue(value);
    } else if constexpr (std::is_integral_v<T>) {
        return QVariant::fromValue(qint64(value));
    } else {
        return std::nullopt;
    }
}

} // namespace UserDefaultDetail

// A value kept in the user's settings under key; defaultValue when nothing usable is stored.
// Every write is synchronised to disk at once and judged by what the disk then holds. Main
// thread only.
template <typename T> class UserDefault {
public:
    UserDefault(QString key, T defaultValue)
        : m_key(std::move(key))
        , m_defaultValue(std::move(defaultValue)) {}

    const QString& key() const { return m_key; }
    const T& defaultValue() const { return m_defaultValue; }

    T wrappedValue() const {
        QSettings settings;
        if (auto stored = UserDefaultDetail::storedAs<T>(settings.value(m_key))) {
            return std::move(*stored);
        }
        return m_defaultValue;
    }

    // Stores the value (or removes the key) and synchronises. Returns false, with errorText
    // saying why when given, when the settings file on disk does not hold the change
    // afterwards; the file is replaced atomically, so what it held before stays in place.
    bool setWrappedValue(const T& value, QString* errorText = nullptr) {
        return UserSettings::write(m_key, UserDefaultDetail::storableForm(value), errorText);
    }

private:
    QString m_key;
    T m_defaultValue;
};

namespace UserDefaults {
// The remembered PKCS#11 modules: a binary property list under "USBSign_TokenProviderList".
UserDefault<std::optional<QByteArray>>& tokenProviderList();
} // namespace UserDefaults
