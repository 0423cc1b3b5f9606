#include "core/protocol/JsonObjectWriter.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace quorvi::protocol {

namespace {

template <typename Number>
void append_number(std::string& out, Number value) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
    out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0 && std::signbit(value)) {
        // The shortest form "-0" is an integer token, and readers that keep integers apart from
        // floats (ours among them) read it as 0 and lose the sign.
        out += "-0.0";
        return;
    }
    append_number(out, value);
}

void append_json_float_decimal(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The longest fixed form is that of the smallest subnormal: "-0." and 45 digits.
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
    out.append(buf, end);
    if (std::string_view(buf, end).find('.') == std::string_view::npos) out += ".0";
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

void JsonObjectWriter::key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, name);
    out_ += ':';
}

JsonObjectWriter& JsonObjectWriter::string(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(out_, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::u32(std::string_view name, std::uint32_t value) {
    key(name);
    append_number(out_, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::i32(std::string_view name, std::int32_t value) {
    key(name);
    append_number(out_, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::f32(std::string_view name, float value) {
    key(name);
    append_json_float(out_, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::f32_decimal(std::string_view name, float value) {
    key(name);
    append_json_float_decimal(out_, value);
    return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
    return *this;
}

JsonObjectWriter& JsonObjectWriter::raw_key(std::string_view name) {
    key(name);
    return *this;
}

void JsonObjectWriter::finish() { out_ += '}'; }

}  // namespace quorvi::protocol
