// Compact JSON output in the order the caller writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::json {

// Writes one JSON value without white space. Strings are written as UTF-8, ill-formed input
// repaired (U+FFFD); floats in the shortest text that reads back as the same 32-bit or 64-bit float. A
// value JSON cannot express (a float that is not finite) spoils the whole text: finish() then
// gives nothing.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& boolean(bool value);
    JsonWriter& unsignedNumber(std::uint64_t value);
    JsonWriter& signedNumber(std::int64_t value);
    JsonWriter& floatNumber(float value);
    JsonWriter& doubleNumber(double value);
    // The same by the value's type, for writers driven by a table of fields.
    JsonWriter& value(bool v) { return boolean(v); }
    JsonWriter& value(const std::string& v) { return string(v); }
    JsonWriter& value(std::uint32_t v) { return unsignedNumber(v); }
    JsonWriter& value(std::uint64_t v) { return unsignedNumber(v); }
    JsonWriter& value(std::int32_t v) { return signedNumber(v); }
    JsonWriter& value(float v) { return floatNumber(v); }
    JsonWriter& value(double v) { return doubleNumber(v); }
    JsonWriter& value(std::int64_t v) { return signedNumber(v); }

    // The text, or nothing when a value could not be written.
    std::optional<std::string> finish();

private:
    // A float or double in its shortest form that reads back the same; not finite spoils the text.
    template <typename Number>
    JsonWriter& shortestNumber(Number value);
    void beforeValue();

    std::string out_;
    // One entry per open object or array: whether it already holds an element.
    std::vector<bool> hasElement_;
    bool afterKey_ = false;
    bool failed_ = false;
};

}  // namespace quorvi::app::json
