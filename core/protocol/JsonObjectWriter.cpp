#include "core/protocol/JsonObjectWriter.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

namespace quorvi::protocol {

namespace {

template <typename Number>
void append_number(std::string& out, Number value) {
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// Printable ASCII other than the quote and the backslash stands in a JSON string as it is.
bool needs_no_escape(std::string_view value) noexcept {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// Lays out the shortest digits of a finite, non-zero float: `digits` without sign or point,
// `exponent` such that the value is 0.d1d2... * 10^exponent. Up to 13 integer digits are written
// in full with ".0" when there is no fraction, values from 1e-6 on as a plain fraction, and
// anything else in scientific form without a plus sign or leading zeros (1e-7, 1.2e20).
void append_float_layout(std::string& out, std::string_view digits, int exponent) {
    const int length = static_cast<int>(digits.size());
    if (length <= exponent && exponent <= 13) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - length), '0');
        out += ".0";
    } else if (0 < exponent && exponent <= 13) {
        out += digits.substr(0, static_cast<std::size_t>(exponent));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(exponent));
    } else if (-6 < exponent && exponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        append_number(out, exponent - 1);
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view value) {
    if (needs_no_escape(value)) {
        out += '"';
        out.append(value);
        out += '"';
        return;
    }
    out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_json_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) out += '-';
    if (value == 0) {
        out += "0.0";
        return;
    }
    // The scientific form gives the shortest digits that read back to the same float:
    // d[.ddd]e(+|-)xx.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
    const std::string_view text(buf, static_cast<std::size_t>(end - buf));
    const auto e = text.find('e');
    char digits[16];
    std::size_t count = 0;
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits[count++] = c;
    }
    int exponent = 0;
    const auto exponent_text = text.substr(e + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);
    append_float_layout(out, std::string_view(digits, count), exponent + 1);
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
    // One growth of the string for the separator, the quoted name and the colon: keys are written
    // once per member of every event, the most frequent work of the writer.
    const std::size_t start = out_.size();
    out_.resize(start + (first_ ? 0 : 1) + name.size() + 3);
    char* p = out_.data() + start;
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p = ':';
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

JsonObjectWriter& JsonObjectWriter::u64(std::string_view name, std::uint64_t value) {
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
