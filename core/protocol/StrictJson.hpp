#pragma once

#include "core/error/QuorviError.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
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
// - floats accept any number;
// - Booleans accept only true and false.
Result<void> read_string(const nlohmann::json& object, std::string_view key, std::string& out);
Result<void> read_u32(const nlohmann::json& object, std::string_view key, std::uint32_t& out);
Result<void> read_i32(const nlohmann::json& object, std::string_view key, std::int32_t& out);
Result<void> read_f32(const nlohmann::json& object, std::string_view key, float& out);
Result<void> read_bool(const nlohmann::json& object, std::string_view key, bool& out);

// The failure of a record text: QuorviError::Protocol with `what` and the detail.
QuorviError invalid(std::string_view what, std::string_view detail);

}  // namespace quorvi::protocol::json_read
