#include "app/support/JsonWriter.hpp"

#include "app/support/Utf8.hpp"

#include <charconv>
#include <cmath>

namespace quorvi::app::json {

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasElement_.empty()) {
        if (hasElement_.back()) {
            out_.push_back(',');
        }
        hasElement_.back() = true;
    }
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    hasElement_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_.push_back('}');
    hasElement_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    hasElement_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_.push_back(']');
    hasElement_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    string(name);
    out_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    const std::string repaired = isWellFormedUtf8(text) ? std::string() : repairUtf8(text);
    const std::string_view body = repaired.empty() ? text : std::string_view(repaired);
    out_.reserve(out_.size() + body.size() + 2);
    out_.push_back('"');
    static constexpr char kHex[] = "0123456789abcdef";
    // Runs of bytes that need no escape go out whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out_.append(body.substr(run, i - run));
        run = i + 1;
        switch (byte) {
        case '"': out_.append("\\\""); break;
        case '\\': out_.append("\\\\"); break;
        case '\b': out_.append("\\b"); break;
        case '\f': out_.append("\\f"); break;
        case '\n': out_.append("\\n"); break;
        case '\r': out_.append("\\r"); break;
        case '\t': out_.append("\\t"); break;
        default:
            out_.append("\\u00");
            out_.push_back(kHex[byte >> 4]);
            out_.push_back(kHex[byte & 0x0F]);
        }
    }
    out_.append(body.substr(run));
    out_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_.append(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::unsignedNumber(std::uint64_t value) {
    beforeValue();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
    return *this;
}

JsonWriter& JsonWriter::signedNumber(std::int64_t value) {
    beforeValue();
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
    return *this;
}

JsonWriter& JsonWriter::floatNumber(float value) {
    beforeValue();
    if (!std::isfinite(value)) {
        failed_ = true;
        out_.push_back('0');
        return *this;
    }
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
    return *this;
}

std::optional<std::string> JsonWriter::finish() {
    if (failed_) {
        return std::nullopt;
    }
    return std::move(out_);
}

}  // namespace quorvi::app::json
