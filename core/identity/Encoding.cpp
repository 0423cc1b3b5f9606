/*
 * Converts bytes to and from text and hashes them, with libsodium doing all but the base32
 * reading. The Base64 functions share one encoder and one decoder that take the variant as a
 * parameter. The decoders accept a text only as a whole, and when Base64 is refused a second pass
 * over the text works out the reason for the message.
 */
#include "core/identity/Encoding.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fmt/format.h>

namespace quorvi::identity {

void ensure_sodium() {
    // The static local runs sodium_init once, even when several threads arrive together. The
    // result 1 means that the library was already initialised, so it counts as success.
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) {
        // Without a working random source no key or code can be made safely.
        std::abort();
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    // sodium_bin2hex also writes a terminating NUL, which needs its own place and is then dropped:
    // 3 bytes take 7 characters here and leave 6.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    // An empty text (its data may be null, which libsodium must not be given) is no bytes.
    if (text.empty()) return Bytes{};
    Bytes out(text.size() / 2);
    std::size_t written = 0;
    const char* end = nullptr;
    // When given an end pointer, libsodium stops at the first character that is not a digit and
    // still reports success. For "12zz" it returns 0 with one byte written, and only the
    // comparison of `end` refuses the text.
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                       &end) != 0 ||
        end != text.data() + text.size() || written != out.size()) {
        return std::nullopt;
    }
    return out;
}

namespace {

void append_base64_variant(std::string& out, std::span<const std::uint8_t> bytes, int variant) {
    const auto start = out.size();
    // The encoded length includes the NUL. One byte in the padded variant grows the string by 5,
    // and 4 remain after the pop_back. What `out` held before stays in front.
    out.resize(start + sodium_base64_ENCODED_LEN(bytes.size(), variant));
    sodium_bin2base64(out.data() + start, out.size() - start, bytes.data(), bytes.size(), variant);
    out.pop_back();  // the terminating NUL
}

std::string base64_encode_variant(std::span<const std::uint8_t> bytes, int variant) {
    std::string out;
    append_base64_variant(out, bytes, variant);
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return base64_encode_variant(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
    return base64_encode_variant(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

void append_base64url_unpadded(std::string& out, std::span<const std::uint8_t> bytes) {
    append_base64_variant(out, bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

namespace {

bool is_base64_symbol(char c, bool url_safe) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (url_safe ? (c == '-' || c == '_') : (c == '+' || c == '/'));
}

std::string invalid_symbol(char c, std::size_t offset) {
    // The step through unsigned char keeps a byte above 0x7f from being sign-extended, so 0xc3
    // prints as 0xc3 and not as 0xffffffc3.
    return fmt::format("invalid symbol {:#04x}, offset {}", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

// Why libsodium refused a standard, padded text, for the error message.
std::string base64_failure_reason(std::string_view text) {
    std::size_t symbols = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_base64_symbol(c, false)) {
            // `symbols` equals `i` until the first "=", so a difference means that a symbol
            // follows padding. In "QQ=A" the "A" is at 3 while only 2 symbols were counted.
            if (symbols != i) return fmt::format("invalid symbol after padding, offset {}", i);
            ++symbols;
        } else if (c != '=') {
            return invalid_symbol(c, i);
        }
    }
    // A last group of one symbol carries 6 bits, too few for a byte, whatever the padding. "QQ="
    // passes this test and fails the next one with 3 characters, while "QR==" passes both and is
    // refused for its non-zero trailing bits.
    if (symbols % 4 == 1) return "invalid length";
    if (text.size() % 4 != 0) return "invalid padding";
    return "invalid last symbol (trailing bits are not zero)";
}

// Why libsodium refused a URL-safe text without padding.
std::string base64url_failure_reason(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_base64_symbol(text[i], true)) return invalid_symbol(text[i], i);
    }
    if (text.size() % 4 == 1) return "invalid length";
    return "invalid last symbol (trailing bits are not zero)";
}

std::expected<Bytes, std::string> base64_decode_variant(std::string_view text, int variant,
                                                        std::string (*reason)(std::string_view)) {
    // The extra 3 bytes make room for an incomplete last group: 7 URL-safe symbols decode to 5
    // bytes and get a buffer of 6. The resize below cuts it to what was written.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    const char* end = nullptr;
    // As with hexadecimal, libsodium can stop early and report success, so `end` must have reached
    // the end of the text. `reason` has to describe the same alphabet and padding as `variant`,
    // which the two callers below ensure by passing them in pairs.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end, variant) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(reason(text));
    }
    out.resize(written);
    return out;
}

}  // namespace

std::expected<Bytes, std::string> base64_decode_canonical(std::string_view text) {
    return base64_decode_variant(text, sodium_base64_VARIANT_ORIGINAL, base64_failure_reason);
}

std::expected<Bytes, std::string> base64url_decode_unpadded(std::string_view text) {
    return base64_decode_variant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING, base64url_failure_reason);
}

std::optional<Bytes> base32_decode_unpadded(std::string_view text) {
    // Each symbol carries 5 bits; a final group of 2, 4, 5 or 7 symbols ends a byte exactly
    // but for fewer than 5 leftover bits. Groups of 1, 3 or 6 symbols leave a partial byte.
    switch (text.size() % 8) {
        case 1: case 3: case 6: return std::nullopt;
        default: break;
    }
    Bytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    unsigned bits = 0;
    for (const char c : text) {
        unsigned value;
        if (c >= 'A' && c <= 'Z') value = static_cast<unsigned>(c - 'A');
        else if (c >= 'a' && c <= 'z') value = static_cast<unsigned>(c - 'a');
        else if (c >= '2' && c <= '7') value = static_cast<unsigned>(c - '2') + 26;
        else return std::nullopt;
        // At most 7 bits are left over from earlier symbols, so the buffer never holds more than
        // 12. For "MY" the values 12 and 24 give 408 in 10 bits: the byte 408 >> 2 = 102 goes out
        // and the 2 low bits, here 0, stay.
        buffer = (buffer << 5) | value;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    // The leftover bits must be zero so that each byte string has one spelling apart from letter
    // case. "MZ" would also give the byte 102 but leaves a 1 behind, so it is refused.
    if (buffer != 0) return std::nullopt;
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256(bytes)); }

}  // namespace quorvi::identity
