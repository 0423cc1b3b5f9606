#include "core/identity/Encoding.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fmt/format.h>

namespace quorvi::identity {

void ensure_sodium() {
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) {
        // Without a working random source no key or code can be made safely.
        std::abort();
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out(text.size() / 2);
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                       &end) != 0 ||
        end != text.data() + text.size() || written != out.size()) {
        return std::nullopt;
    }
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.pop_back();  // the terminating NUL
    return out;
}

namespace {

bool is_base64_symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

// Why libsodium refused the text, for the error message.
std::string base64_failure_reason(std::string_view text) {
    std::size_t symbols = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_base64_symbol(c)) {
            if (symbols != i) return fmt::format("invalid symbol after padding, offset {}", i);
            ++symbols;
        } else if (c != '=') {
            return fmt::format("invalid symbol {:#04x}, offset {}",
                               static_cast<unsigned>(static_cast<unsigned char>(c)), i);
        }
    }
    if (symbols % 4 == 1) return "invalid length";
    if (text.size() % 4 != 0) return "invalid padding";
    return "invalid last symbol (trailing bits are not zero)";
}

}  // namespace

std::expected<Bytes, std::string> base64_decode_canonical(std::string_view text) {
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(base64_failure_reason(text));
    }
    out.resize(written);
    return out;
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
        buffer = (buffer << 5) | value;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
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
