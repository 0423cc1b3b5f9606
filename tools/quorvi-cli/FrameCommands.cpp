/*
 * Converts between control frames and hexadecimal text: one command turns typed digits into bytes
 * and prints the decoded envelope, the other encodes a ping and prints its bytes as digits. Both
 * return 2 for wrong usage and 1 when the content cannot be converted, with messages on stderr so
 * that stdout carries only the result.
 */
#include "tools/quorvi-cli/FrameCommands.hpp"

#include "tools/quorvi-cli/CliFlags.hpp"

#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/ControlFrame.hpp"
#include "core/protocol/TextFormat.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::cli {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of the joined arguments; an error text for anything that is not hexadecimal.
std::optional<std::vector<std::uint8_t>> parse_hex(std::span<const std::string_view> args,
                                                   std::string& error) {
    // Digits are joined across arguments before they are paired, so the grouping is free:
    // "00000007 0801 e203 02 0805" is 22 digits, or 11 bytes.
    std::string digits;
    for (const auto arg : args) {
        for (const char c : arg) {
            if (c == ' ' || c == ':' || c == '\t' || c == '\n') continue;
            if (hex_digit(c) < 0) {
                error = fmt::format("not a hexadecimal digit: '{}'", c);
                return std::nullopt;
            }
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        error = fmt::format("odd number of hexadecimal digits ({})", digits.size());
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // The first digit of a pair is the high half: "e2" gives 14 * 16 + 2 = 226. The digits
        // were checked above, so -1 cannot occur here.
        bytes.push_back(static_cast<std::uint8_t>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
    }
    return bytes;
}

}  // namespace

int decode_frame_command(std::span<const std::string_view> args) {
    if (args.empty()) {
        fmt::print(stderr, "usage: quorvi-cli decode-frame <hex>   e.g. 00000007 0801 e203 02 0805\n");
        return 2;
    }
    std::string error;
    // Arguments made only of separators pass as zero bytes, which leaves the verdict to the
    // decoder.
    const auto bytes = parse_hex(args, error);
    if (!bytes) {
        fmt::print(stderr, "decode-frame: {}\n", error);
        return 1;
    }
    const auto envelope = protocol::decode_control_frame(*bytes);
    if (!envelope) {
        fmt::print(stderr, "decode-frame: {}\n", envelope.error().to_string());
        return 1;
    }
    fmt::print("{}\n", protocol::to_text(*envelope));
    return 0;
}

int encode_ping_command(std::span<const std::string_view> args) {
    // The count is tested before each access, so a wrong number of arguments leaves both values
    // empty and leads to the usage message.
    const auto seq = args.size() == 2 ? parse_count(args[0]) : std::nullopt;
    const auto timestamp = args.size() == 2 ? parse_count(args[1]) : std::nullopt;
    if (!seq || !timestamp) {
        fmt::print(stderr, "usage: quorvi-cli encode-ping <seq> <timestamp_us>   (unsigned 64-bit numbers)\n");
        return 2;
    }
    const auto frame = protocol::encode_control(protocol::ControlEnvelope{*seq, protocol::Ping{*timestamp}});
    if (!frame) {
        fmt::print(stderr, "encode-ping: {}\n", frame.error().to_string());
        return 1;
    }
    std::string hex;
    // Two digits per byte, zero-padded: 7 becomes "07". Without the padding the pairs would shift
    // and decode-frame could not read the output back.
    for (const auto b : *frame) hex += fmt::format("{:02x}", b);
    fmt::print("{}\n", hex);
    return 0;
}

}  // namespace quorvi::cli
