#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::protocol {

// Appends one compact JSON object to a string, members in the order they are added. Keys are the
// program's own names, plain ASCII without quotes or backslashes, and are written as they are;
// string values are escaped (invalid UTF-8 replaced by U+FFFD), integers written in decimal,
// floats in their shortest form that reads back to the same single-precision value, always as a
// float token (20.0, -0.0, 0.001, 1e-7, 3.4028235e38; non-finite floats, which JSON cannot hold,
// as null).
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(std::string& out);

    JsonObjectWriter& string(std::string_view key, std::string_view value);
    JsonObjectWriter& u32(std::string_view key, std::uint32_t value);
    JsonObjectWriter& i32(std::string_view key, std::int32_t value);
    JsonObjectWriter& u64(std::string_view key, std::uint64_t value);
    JsonObjectWriter& f32(std::string_view key, float value);
    // A float as append_json_float_decimal writes it.
    JsonObjectWriter& f32_decimal(std::string_view key, float value);
    JsonObjectWriter& boolean(std::string_view key, bool value);
    // A member whose value the caller appends to the string right after this call.
    JsonObjectWriter& raw_key(std::string_view key);

    // Closes the object.
    void finish();

private:
    void key(std::string_view name);

    std::string& out_;
    bool first_ = true;
};

// Appends a JSON array of records in list order, each written by `append_element`
// (std::string&, const Record&).
template <typename Record, typename AppendElement>
void append_json_array(std::string& out, std::span<const Record> records, AppendElement append_element) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        append_element(out, records[i]);
    }
    out += ']';
}

// Appends `value` as a JSON string.
void append_json_string(std::string& out, std::string_view value);
// Appends the shortest decimal digits of `value` that read back to it, laid out as a float token:
// in full up to 13 integer digits (20.0, 1234567.0), as a plain fraction down to 1e-6 (0.000001),
// else in scientific form without a plus sign (1e-7, 1.5e14, 3.4028235e38); negative zero as -0.0,
// null when not finite.
void append_json_float(std::string& out, float value);
// Appends the shortest positional decimal form of `value` that reads back to it, never in
// exponent notation, with ".0" after an integral value (0.0, 12.3, 100.0, 16777216.0; a value
// beyond 2^24 with all its integer digits, the closest ones); null when not finite.
void append_json_float_decimal(std::string& out, float value);

}  // namespace quorvi::protocol
