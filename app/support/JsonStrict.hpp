// Strict reading of JSON written by the core: one helper for every model.
//
// Rules shared by the models: a key that is missing or holds null is absent; a present value
// must have exactly its field's type, or the whole value fails:
// - a string only from a JSON string;
// - a Boolean only from true or false (never from a number);
// - an integer from a JSON number whose value is whole and inside the type's range (no
//   fractions, no negative value for an unsigned type, no wrap-around);
// - a 32-bit float from any JSON number that stays finite as a 32-bit float.
// Keys a model does not know are ignored.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::json {

using Json = nlohmann::json;

// No bound on how deep arrays and objects nest.
inline constexpr std::size_t kAnyDepth = std::numeric_limits<std::size_t>::max();

// The parsed text (which must be well-formed UTF-8), or nothing when it is not one JSON value or
// when its arrays and objects nest deeper than `maxDepth` levels (the outermost one is level 1).
// Below that depth nothing is kept, so a deep text costs no more memory than a shallow one.
std::optional<Json> parse(std::string_view text, std::size_t maxDepth = kAnyDepth);

// The value under `key` of an object, or null when the key is missing or holds null.
const Json* member(const Json& object, std::string_view key);

bool read(const Json& value, std::string& out);
bool read(const Json& value, bool& out);
bool read(const Json& value, std::uint16_t& out);
bool read(const Json& value, std::uint32_t& out);
bool read(const Json& value, std::uint64_t& out);
bool read(const Json& value, std::int32_t& out);
bool read(const Json& value, std::int64_t& out);
bool read(const Json& value, float& out);
// A 64-bit float from any finite JSON number.
bool read(const Json& value, double& out);
bool read(const Json& value, std::vector<std::string>& out);

// A required key: present, not null, of the field's type.
template <typename T>
bool required(const Json& object, std::string_view key, T& out) {
    const Json* value = member(object, key);
    return value != nullptr && read(*value, out);
}

// An optional key: missing or null leaves it absent; present, it must have the field's type.
template <typename T>
bool optional(const Json& object, std::string_view key, std::optional<T>& out) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        out.reset();
        return true;
    }
    T decoded{};
    if (!read(*value, decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

// A key with a default: missing or null keeps `out` as it is.
template <typename T>
bool lenient(const Json& object, std::string_view key, T& out) {
    const Json* value = member(object, key);
    return value == nullptr || read(*value, out);
}

}  // namespace quorvi::app::json
