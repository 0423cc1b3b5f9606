/*
 * Turns text into a JSON tree and copies values out of it under strict type rules. A failed parse
 * gives an empty result, not an exception. The read() overloads check a value's kind and range
 * before they assign, so a failed read leaves the caller's variable as it was.
 */
#include "app/support/JsonStrict.hpp"

#include <cmath>
#include <limits>

namespace quorvi::app::json {
namespace {

// The whole-number value of a JSON number inside [min, max], as the widest integer types hold it.
template <typename T>
bool readInteger(const Json& value, T& out) {
    constexpr auto min = std::numeric_limits<T>::min();
    constexpr auto max = std::numeric_limits<T>::max();
    // nlohmann/json also answers true to is_number_integer() for unsigned values, so this branch
    // has to come first, or values above the signed 64-bit range would be misread.
    if (value.is_number_unsigned()) {
        const auto v = value.get_ref<const Json::number_unsigned_t&>();
        if (v > static_cast<std::uint64_t>(max)) {
            return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get_ref<const Json::number_integer_t&>();
        // Testing min == 0 first refuses a negative for unsigned types without comparing against a
        // converted limit: -1 fails for uint16_t, while -5 passes for int32_t.
        if (v < 0 && (min == 0 || v < static_cast<std::int64_t>(min))) {
            return false;
        }
        if (v >= 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(max)) {
            return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    if (value.is_number_float()) {
        // 13.0 is a whole number; 12.5, 1e300 and anything beyond the type's range are not.
        const double v = value.get_ref<const Json::number_float_t&>();
        // The bound is max + 1, excluded, because the largest 64-bit values have no exact double:
        // 2^64 - 1 rounds to 2^64, which is then refused. For uint16_t, 65535.0 passes and 65536.0
        // fails. The cast below is defined only inside this range.
        if (!std::isfinite(v) || std::trunc(v) != v || v < static_cast<double>(min) ||
            v >= static_cast<double>(max) + 1.0) {
            return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    return false;
}

}  // namespace

std::optional<Json> parse(std::string_view text, std::size_t maxDepth) {
    bool tooDeep = false;
    Json::parser_callback_t limit = nullptr;
    if (maxDepth != kAnyDepth) {
        // With maxDepth 2, `[[1]]` opens its arrays at depths 0 and 1 and passes; a third nested
        // array opens at depth 2 and is refused.
        limit = [&tooDeep, maxDepth](int depth, Json::parse_event_t event, Json&) {
            if (event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start) {
                return true;
            }
            // `depth` counts the arrays and objects around this one.
            if (static_cast<std::size_t>(depth) < maxDepth) {
                return true;
            }
            tooDeep = true;
            return false;  // neither this one nor anything inside it is built
        };
    }
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    // A refused inner container would merely be left out of an otherwise complete tree, so the
    // flag is what fails the whole text.
    if (value.is_discarded() || tooDeep) {
        return std::nullopt;
    }
    return value;
}

const Json* member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

bool read(const Json& value, std::string& out) {
    if (!value.is_string()) {
        return false;
    }
    out = value.get_ref<const std::string&>();
    return true;
}

bool read(const Json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

bool read(const Json& value, std::uint16_t& out) { return readInteger(value, out); }
bool read(const Json& value, std::uint32_t& out) { return readInteger(value, out); }
bool read(const Json& value, std::uint64_t& out) { return readInteger(value, out); }
bool read(const Json& value, std::int32_t& out) { return readInteger(value, out); }
bool read(const Json& value, std::int64_t& out) { return readInteger(value, out); }

bool read(const Json& value, float& out) {
    if (!value.is_number()) {
        return false;
    }
    const double v = value.get<double>();
    const auto f = static_cast<float>(v);
    // Checked after narrowing: 1e39 is finite as a double but infinite as a 32-bit float.
    if (!std::isfinite(f)) {
        return false;
    }
    out = f;
    return true;
}

bool read(const Json& value, double& out) {
    if (!value.is_number()) {
        return false;
    }
    const double v = value.get<double>();
    if (!std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

bool read(const Json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    // Collected aside, so that a non-string item halfway through leaves `out` untouched.
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_string()) {
            return false;
        }
        items.push_back(item.get_ref<const std::string&>());
    }
    out = std::move(items);
    return true;
}

}  // namespace quorvi::app::json
