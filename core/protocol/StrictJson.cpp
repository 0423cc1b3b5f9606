#include "core/protocol/StrictJson.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <set>

namespace quorvi::protocol::json_read {

using nlohmann::json;

Result<json> parse_strict(std::string_view text) {
    // The parser would skip a leading byte-order mark and stop at a NUL byte as if the text ended
    // there; neither belongs in JSON text.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return fail(QuorviError::protocol("invalid JSON text"));
    }
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    json::parser_callback_t watch_keys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return fail(QuorviError::protocol("invalid JSON text"));
    }
    if (duplicate) {
        return fail(QuorviError::protocol("duplicate key in JSON object"));
    }
    return value;
}

QuorviError invalid(std::string_view what, std::string_view detail) {
    return QuorviError::protocol(fmt::format("invalid {}: {}", what, detail));
}

namespace {

QuorviError wrong_value(std::string_view key, std::string_view expected) {
    return QuorviError::protocol(fmt::format("key \"{}\": expected {}", key, expected));
}

const json* find(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename Int>
Result<void> read_integer(const json& object, std::string_view key, Int& out, std::string_view expected) {
    const json* value = find(object, key);
    if (!value) return ok();
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            out = static_cast<Int>(v);
            return ok();
        }
    } else if (value->is_number_integer()) {  // negative
        const auto v = value->get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
            out = static_cast<Int>(v);
            return ok();
        }
    }
    return fail(wrong_value(key, expected));
}

}  // namespace

Result<void> read_string(const json& object, std::string_view key, std::string& out) {
    const json* value = find(object, key);
    if (!value) return ok();
    if (value->is_null()) {
        out.clear();
        return ok();
    }
    if (!value->is_string()) return fail(wrong_value(key, "a string"));
    out = value->get<std::string>();
    return ok();
}

Result<void> read_u32(const json& object, std::string_view key, std::uint32_t& out) {
    return read_integer(object, key, out, "an integer from 0 to 4294967295");
}

Result<void> read_i32(const json& object, std::string_view key, std::int32_t& out) {
    return read_integer(object, key, out, "an integer from -2147483648 to 2147483647");
}

Result<void> read_f32(const json& object, std::string_view key, float& out) {
    const json* value = find(object, key);
    if (!value) return ok();
    if (!value->is_number()) return fail(wrong_value(key, "a number"));
    // Rounds to the nearest float as IEEE arithmetic does: a value from the largest float up to half
    // a step above it reads as the largest float (its shortest form, 3.4028235e+38, lies there), and
    // only from half a step on does it saturate to an infinity. A plain conversion is undefined
    // beyond the largest float.
    const double v = value->get<double>();
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr double kOverflow = 0x1.ffffffp+127;  // the largest float plus half a step
    const double magnitude = std::fabs(v);
    float f = 0;
    if (magnitude >= kOverflow) {
        f = std::numeric_limits<float>::infinity();
    } else if (magnitude > kMax) {
        f = std::numeric_limits<float>::max();
    } else {
        f = static_cast<float>(magnitude);
    }
    out = std::signbit(v) ? -f : f;
    return ok();
}

Result<void> read_bool(const json& object, std::string_view key, bool& out) {
    const json* value = find(object, key);
    if (!value) return ok();
    if (!value->is_boolean()) return fail(wrong_value(key, "true or false"));
    out = value->get<bool>();
    return ok();
}

}  // namespace quorvi::protocol::json_read
