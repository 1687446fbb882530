#pragma once

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tokenkit {

// A JSON object addressed by paths of member names and array indices:
// "manufacturerID", "slot[0].id", "appearance.text[0]", "policyId.id".
class JsonObject {
public:
    JsonObject();

    // None when the member is absent or holds an object, an array or null. Numbers and booleans
    // come back as their JSON text.
    std::optional<std::string> stringOf(std::string_view path) const;
    // Integers, and texts that are an integer in full; none otherwise.
    std::optional<long long> intOf(std::string_view path) const;
    // -1 when the member is absent or not an array.
    int sizeOfArray(std::string_view path) const;

    // Set a member, creating it and the objects and arrays on its path. Index i of an array of
    // size n < i is reached by padding with nulls. False when the path is malformed or runs
    // through a member of another kind (a text where an object is needed, say).
    bool updateString(std::string_view path, std::string_view value);
    bool updateBool(std::string_view path, bool value);
    bool updateInt(std::string_view path, long long value);

    // Qt's `emit` keyword is a macro; keep this header usable from Qt code. Qt code that calls
    // emit() builds with QT_NO_EMIT.
#pragma push_macro("emit")
#undef emit
    std::string emit() const;
#pragma pop_macro("emit")

    const nlohmann::json& json() const {
        return m_json;
    }

private:
    friend class Pkcs11;

    const nlohmann::json* find(std::string_view path) const;
    bool update(std::string_view path, nlohmann::json value);

    nlohmann::json m_json;
};

} // namespace tokenkit
