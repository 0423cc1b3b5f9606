#include "core/protocol/StrictJson.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace quorvi::protocol::json_read {

using nlohmann::json;

namespace {

// Builds the document from the parser's events, as the library's own document builder does, and
// notes a key that the object under construction holds already. Parsing goes on after such a
// key (its later value replaces the earlier one), so a text that is also malformed is reported
// as malformed.
class StrictDocumentBuilder {
public:
    explicit StrictDocumentBuilder(json& root) : root_(root) {}

    bool duplicate() const noexcept { return duplicate_; }

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(json::number_integer_t value) { return place(value); }
    bool number_unsigned(json::number_unsigned_t value) { return place(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return place(value); }
    // Texts are copied, not moved, out of the parser's buffer, which then keeps its capacity for
    // the next text.
    bool string(json::string_t& value) { return place(value); }
    bool binary(json::binary_t& value) { return place(value); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool key(json::string_t& name) {
        auto& object = open_.back()->get_ref<json::object_t&>();
        const auto [it, inserted] = object.try_emplace(name);
        if (!inserted) duplicate_ = true;
        member_ = &it->second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    // Puts a value where the document expects the next one: the root, the end of the open array,
    // or the member whose key came last.
    json* put(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            auto& array = container.get_ref<json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool place(json&& value) {
        put(std::move(value));
        return true;
    }
    bool open(json&& container) {
        open_.push_back(put(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    json* member_ = nullptr;
    bool duplicate_ = false;
};

}  // namespace

Result<json> parse_strict(std::string_view text) {
    // The parser would skip a leading byte-order mark and stop at a NUL byte as if the text ended
    // there; neither belongs in JSON text.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        return fail(QuorviError::protocol("invalid JSON text"));
    }
    json value;
    StrictDocumentBuilder builder(value);
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true)) {
        return fail(QuorviError::protocol("invalid JSON text"));
    }
    if (builder.duplicate()) {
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

Result<void> read_string_not_null(const json& object, std::string_view key, std::string& out) {
    const json* value = find(object, key);
    if (!value) return ok();
    if (!value->is_string()) return fail(wrong_value(key, "a string"));
    out = value->get<std::string>();
    return ok();
}

Result<void> read_u16(const json& object, std::string_view key, std::uint16_t& out) {
    return read_integer(object, key, out, "an integer from 0 to 65535");
}

Result<void> read_u64(const json& object, std::string_view key, std::uint64_t& out) {
    return read_integer(object, key, out, "an integer from 0 to 18446744073709551615");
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
