/*
 * Appends JSON text to one string as the caller walks its data. Commas are placed from a stack
 * with one flag per open container and from whether a key was just written, so the caller must
 * pair each begin with its end and follow each key with one value. A number that cannot be
 * expressed does not stop the writing; the failure is remembered until the end.
 */
#include "app/support/JsonWriter.hpp"

#include "app/support/Utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quorvi::app::json {
namespace {

// For each byte, the letter after the backslash of its escape ('u' for \u00XX), or 0 when the
// byte stands for itself.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) {
        table[byte] = 'u';
    }
    table['"'] = '"';
    table['\\'] = '\\';
    // These overwrite the 'u' that the loop gave to the same control bytes.
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}();

// Whether any of eight bytes is a control character, a quote or a backslash (bytes from 0x80 up
// stand for themselves).
bool needsEscape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // XOR makes a matching byte zero, and (x - 1) & ~x sets the top bit of a zero byte;
    // subtracting 0x20 does the same for bytes below it. A borrow can start only at a real match,
    // so the answer for the whole word is exact.
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t control = (word - kOnes * 0x20) & ~word;
    const std::uint64_t isQuote = (quote - kOnes) & ~quote;
    const std::uint64_t isBackslash = (backslash - kOnes) & ~backslash;
    return ((control | isQuote | isBackslash) & kHigh) != 0;
}

}  // namespace

// In `{"a":1,"b":2}` the key "a" sets the object's flag, its value skips the comma through
// afterKey_, and the key "b" finds the flag set and writes one.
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
    // Set only after string() has run, since its beforeValue() would otherwise clear the flag and
    // leave out the comma before this key.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    const std::string repaired = isWellFormedUtf8(text) ? std::string() : repairUtf8(text);
    const std::string_view body = repaired.empty() ? text : std::string_view(repaired);
    out_.reserve(out_.size() + body.size() + 2);
    out_.push_back('"');
    // Runs of bytes that need no escape go out whole; eight bytes are passed over at a time.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        if (i + 8 <= body.size()) {
            std::uint64_t word;
            std::memcpy(&word, body.data() + i, sizeof word);
            if (!needsEscape(word)) {
                i += 8;
                continue;
            }
        }
        // Reached when the next eight bytes hold an escape or fewer than eight remain; after one
        // byte the word test is tried again.
        const auto byte = static_cast<unsigned char>(body[i]);
        const char escape = kEscapes[byte];
        if (escape == 0) {
            ++i;
            continue;
        }
        // For `ab"c` the quote at index 2 sends out `ab` and moves `run` to 3; `c` follows after
        // the loop.
        out_.append(body.data() + run, i - run);
        run = ++i;
        const char pair[2] = {'\\', escape};
        if (escape != 'u') {
            out_.append(pair, 2);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            const char unicode[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
            out_.append(unicode, 6);
        }
    }
    out_.append(body.data() + run, body.size() - run);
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
    // The longest 64-bit values take 20 characters, sign included. to_chars adds no terminator, so
    // the end pointer bounds the append.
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

// The type is kept because the shortest text depends on it: 0.1f gives 0.1, but widened to double
// it would give 0.10000000149011612.
template <typename Number>
JsonWriter& JsonWriter::shortestNumber(Number value) {
    beforeValue();
    if (!std::isfinite(value)) {
        failed_ = true;
        // Keeps the text's structure intact; finish() withholds it anyway.
        out_.push_back('0');
        return *this;
    }
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
    return *this;
}

JsonWriter& JsonWriter::floatNumber(float value) { return shortestNumber(value); }

JsonWriter& JsonWriter::doubleNumber(double value) { return shortestNumber(value); }


std::optional<std::string> JsonWriter::finish() {
    if (failed_) {
        return std::nullopt;
    }
    // Moves the text out, so the result can be taken only once.
    return std::move(out_);
}

}  // namespace quorvi::app::json
