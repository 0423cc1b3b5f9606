#pragma once

// DNS messages as multicast DNS uses them: parsing untrusted datagrams (every length and offset
// checked, name compression followed only backwards and a bounded number of times) and writing
// them with name compression.

#include "core/discovery/DnsName.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quorvi::discovery::dns {

// The largest message read or written: the multicast DNS limit of a jumbo-frame datagram.
inline constexpr std::size_t kMaxMessageSize = 9000;
// Compression pointers followed while reading one name.
inline constexpr int kMaxPointerJumps = 64;

namespace type {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t TXT = 16;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t SRV = 33;
inline constexpr std::uint16_t NSEC = 47;
inline constexpr std::uint16_t ANY = 255;
}  // namespace type

inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;

struct AData {
    std::array<std::uint8_t, 4> address{};
    bool operator==(const AData&) const = default;
};
struct AaaaData {
    std::array<std::uint8_t, 16> address{};
    bool operator==(const AaaaData&) const = default;
};
struct PtrData {
    Name target;
    bool operator==(const PtrData&) const = default;
};
struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;
    bool operator==(const SrvData&) const = default;
};
struct TxtData {
    std::vector<std::string> strings;  // each at most 255 bytes
    bool operator==(const TxtData&) const = default;
};
// Any other type, kept as its bytes (names inside are not decompressed).
struct RawData {
    std::vector<std::uint8_t> bytes;
    bool operator==(const RawData&) const = default;
};

using RecordData = std::variant<AData, AaaaData, PtrData, SrvData, TxtData, RawData>;

struct Question {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t qclass = kClassIn;  // without the unicast-response bit
    bool unicast_response = false;
    bool operator==(const Question&) const = default;
};

struct Record {
    Name name;
    std::uint16_t type = 0;
    std::uint16_t rclass = kClassIn;  // without the cache-flush bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    RecordData data;
    bool operator==(const Record&) const = default;
};

struct Message {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    bool is_response() const { return (flags & kFlagResponse) != 0; }
    bool operator==(const Message&) const = default;
};

// Parses one message; the error text says what is wrong. Never reads outside `bytes`, and the
// result holds no more than the message's own bytes can describe.
std::expected<Message, std::string> parse_message(std::span<const std::uint8_t> bytes);

// Writes a message with name compression; an error when it would exceed kMaxMessageSize or a
// record cannot be written (a TXT string over 255 bytes, a name over 255 bytes).
std::expected<std::vector<std::uint8_t>, std::string> write_message(const Message& message);

}  // namespace quorvi::discovery::dns
