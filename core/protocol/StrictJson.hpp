#pragma once

#include "core/error/QuorviError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Strict reading of the JSON records the application hands to the core: a whole text parsed at
// once, a key given twice in one object refused, and each field checked against its type.
namespace quorvi::protocol::json_read {

// Parses one JSON value (white space around it allowed, nothing after it); refuses text that is
// not JSON, and an object that has the same key twice, at any depth.
Result<nlohmann::json> parse_strict(std::string_view text);

// Field readers of one object. A missing key leaves `out` as it is. Each fails with a text naming
// the key when the value does not fit:
// - strings accept a string or null (null reads as "");
// - unsigned 32-bit accept an integer from 0 to 4294967295, signed 32-bit one from -2147483648 to
//   2147483647 (never a number with a fraction or exponent, never null);
// - floats accept any number, rounded to the nearest float (an infinity from half a step beyond
//   the largest float on);
// - Booleans accept only true and false.
Result<void> read_string(const nlohmann::json& object, std::string_view key, std::string& out);
Result<void> read_u32(const nlohmann::json& object, std::string_view key, std::uint32_t& out);
Result<void> read_i32(const nlohmann::json& object, std::string_view key, std::int32_t& out);
Result<void> read_f32(const nlohmann::json& object, std::string_view key, float& out);
Result<void> read_bool(const nlohmann::json& object, std::string_view key, bool& out);

// The failure of a record text: QuorviError::Protocol with `what` and the detail.
QuorviError invalid(std::string_view what, std::string_view detail);

// Reads every element of a JSON array with `read_element` (const nlohmann::json& -> Result<Record>);
// the first failure is the result, and no partial list is returned.
template <typename ReadElement,
          typename Record = typename std::invoke_result_t<ReadElement, const nlohmann::json&>::value_type>
Result<std::vector<Record>> read_array(const nlohmann::json& array, ReadElement read_element) {
    std::vector<Record> records;
    records.reserve(array.size());
    for (const auto& element : array) {
        auto record = read_element(element);
        if (!record) return fail(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

// Reads a text that must be one JSON array of records, each element with `read_element`. Any
// failure fails the whole text, as `invalid(what, ...)`.
template <typename ReadElement>
auto parse_record_array(std::string_view text, std::string_view what, ReadElement read_element)
    -> decltype(read_array(std::declval<const nlohmann::json&>(), read_element)) {
    auto parsed = parse_strict(text);
    if (!parsed) return fail(invalid(what, parsed.error().detail()));
    if (!parsed->is_array()) return fail(invalid(what, "not a JSON array"));
    auto records = read_array(*parsed, read_element);
    if (!records) return fail(invalid(what, records.error().detail()));
    return records;
}

}  // namespace quorvi::protocol::json_read
