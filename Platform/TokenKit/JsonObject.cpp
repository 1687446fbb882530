/*
 * Wraps an nlohmann::json object and reads or writes its values through paths such as
 * "slot[0].id", which parsePath turns into member and index steps. find walks the tree read-only.
 * update walks a copy, creating objects, arrays and null padding as it goes, and replaces m_json
 * only when the whole path succeeds. stringOf, intOf and sizeOfArray build on find and give
 * nullopt or -1 when the path is missing or the value has another type.
 */
#include "JsonObject.h"

#include <charconv>
#include <variant>
#include <vector>

namespace tokenkit {

namespace {

// One step of a path: a member name or an array index.
using Step = std::variant<std::string, size_t>;

// "slot[0].id" -> "slot", 0, "id". None when malformed.
std::optional<std::vector<Step>> parsePath(std::string_view path) {
    // Example: "a[1][2].b" gives "a", 1, 2, "b". "", "a..b", "[0]", "a." and "a[x]" all give
    // nullopt.
    std::vector<Step> steps;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = i;
        while (end < path.size() && path[end] != '.' && path[end] != '[')
            ++end;
        if (end == i)
            return std::nullopt; // empty member name
        steps.emplace_back(std::string(path.substr(i, end - i)));
        i = end;
        while (i < path.size() && path[i] == '[') {
            const size_t close = path.find(']', i);
            if (close == std::string_view::npos || close == i + 1)
                return std::nullopt;
            size_t index = 0;
            const auto digits = path.substr(i + 1, close - i - 1);
            const auto [ptr, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (ec != std::errc() || ptr != digits.data() + digits.size())
                return std::nullopt;
            steps.emplace_back(index);
            i = close + 1;
        }
        if (i == path.size())
            break;
        // After a name and its indices the only thing allowed is a dot, so "a]b" fails here.
        if (path[i] != '.')
            return std::nullopt;
        ++i;
        if (i == path.size())
            return std::nullopt; // trailing dot
    }
    return steps;
}

} // namespace

JsonObject::JsonObject()
    : m_json(nlohmann::json::object()) {}

// The pointer points into m_json and is valid only until the next successful update, which
// replaces m_json.
const nlohmann::json* JsonObject::find(std::string_view path) const {
    const auto steps = parsePath(path);
    if (!steps)
        return nullptr;
    const nlohmann::json* node = &m_json;
    for (const Step& step : *steps) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (!node->is_object())
                return nullptr;
            const auto it = node->find(*name);
            if (it == node->end())
                return nullptr;
            node = &*it;
        } else {
            const size_t index = std::get<size_t>(step);
            if (!node->is_array() || index >= node->size())
                return nullptr;
            node = &(*node)[index];
        }
    }
    return node;
}

// Example: on an empty object, "slot[2].id" gives {"slot":[null,null,{"id":value}]}. "a.b" where a
// is 5 returns false and leaves the object unchanged.
bool JsonObject::update(std::string_view path, nlohmann::json value) {
    const auto steps = parsePath(path);
    if (!steps)
        return false;
    // Work on a copy so that a path that fails half-way leaves nothing behind.
    nlohmann::json copy = m_json;
    nlohmann::json* node = &copy;
    for (const Step& step : *steps) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (node->is_null())
                *node = nlohmann::json::object();
            if (!node->is_object())
                return false;
            // operator[] adds a null member when the name is missing, and the next step turns that
            // null into an object or an array.
            node = &(*node)[*name];
        } else {
            if (node->is_null())
                *node = nlohmann::json::array();
            if (!node->is_array())
                return false;
            const size_t index = std::get<size_t>(step);
            // An index n grows the array to n+1 entries, filling the gap with nulls.
            while (node->size() <= index)
                node->push_back(nullptr);
            node = &(*node)[index];
        }
    }
    *node = std::move(value);
    m_json = std::move(copy);
    return true;
}

// Numbers and booleans come back as their JSON text, so 42 gives "42" and true gives "true"; null,
// objects and arrays give nullopt.
std::optional<std::string> JsonObject::stringOf(std::string_view path) const {
    const nlohmann::json* node = find(path);
    if (!node)
        return std::nullopt;
    if (node->is_string())
        return node->get<std::string>();
    if (node->is_number() || node->is_boolean())
        return node->dump();
    return std::nullopt;
}

// Example: 7 or "-12" give 7 and -12. A floating-point number, "12a", " 12", "" and an unsigned
// value above the long long maximum all give nullopt.
std::optional<long long> JsonObject::intOf(std::string_view path) const {
    const nlohmann::json* node = find(path);
    if (!node)
        return std::nullopt;
    // Unsigned is tested first because is_number_integer is also true for unsigned values, and
    // reading a large unsigned value as long long would not keep it.
    if (node->is_number_unsigned()) {
        const auto value = node->get<unsigned long long>();
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(value);
    }
    if (node->is_number_integer())
        return node->get<long long>();
    if (node->is_string()) {
        const std::string& text = node->get_ref<const std::string&>();
        long long value = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && !text.empty() && ptr == text.data() + text.size())
            return value;
    }
    return std::nullopt;
}

// Returns -1 when the path is missing or when the value there is not an array.
int JsonObject::sizeOfArray(std::string_view path) const {
    const nlohmann::json* node = find(path);
    if (!node || !node->is_array())
        return -1;
    return static_cast<int>(node->size());
}

bool JsonObject::updateString(std::string_view path, std::string_view value) {
    return update(path, std::string(value));
}

bool JsonObject::updateBool(std::string_view path, bool value) {
    return update(path, value);
}

bool JsonObject::updateInt(std::string_view path, long long value) {
    return update(path, value);
}

// Compact output without indentation; with its default settings, dump throws on a string that is
// not valid UTF-8.
std::string JsonObject::emit() const {
    return m_json.dump();
}

} // namespace tokenkit
