/*
 * Converts data-channel open and acknowledge messages to and from bytes. An open message is a
 * 12-byte big-endian header followed by the label and then the protocol, whose lengths stand in
 * the header's last four bytes. The encoder writes the same layout that the parser reads.
 */
#include "core/webrtc/DcepMessage.hpp"

namespace quorvi::webrtc {
namespace {

constexpr std::uint8_t kOpen = 0x03;
constexpr std::uint8_t kAck = 0x02;
constexpr std::size_t kOpenHeader = 12;

}  // namespace

std::optional<DcepOpen> parse_dcep_open(std::span<const std::uint8_t> m) {
    if (m.size() < kOpenHeader || m[0] != kOpen) return std::nullopt;
    const auto type = m[1];
    // Masking off the unordered bit leaves the reliability kind: 0x82 gives 2 and passes, 0x03 is
    // refused.
    if ((type & 0x7F) > 2) return std::nullopt;
    DcepOpen open;
    open.channel_type = type;
    open.priority = static_cast<std::uint16_t>(m[2] << 8 | m[3]);
    // The casts come before the shifts because a byte promotes to int, where a value of 0x80 or
    // more shifted by 24 would reach the sign bit.
    open.reliability = static_cast<std::uint32_t>(m[4]) << 24 | static_cast<std::uint32_t>(m[5]) << 16 |
                       static_cast<std::uint32_t>(m[6]) << 8 | m[7];
    const std::size_t label_len = static_cast<std::size_t>(m[8] << 8 | m[9]);
    const std::size_t protocol_len = static_cast<std::size_t>(m[10] << 8 | m[11]);
    // The lengths must fill the message exactly: a label of 4 and an empty protocol need 16 bytes,
    // so 15 or 17 are refused. This also keeps the two copies below within the message.
    if (kOpenHeader + label_len + protocol_len != m.size()) return std::nullopt;
    open.label.assign(m.begin() + kOpenHeader, m.begin() + static_cast<std::ptrdiff_t>(kOpenHeader + label_len));
    open.protocol.assign(m.begin() + static_cast<std::ptrdiff_t>(kOpenHeader + label_len), m.end());
    return open;
}

bool is_dcep_ack(std::span<const std::uint8_t> m) { return m.size() == 1 && m[0] == kAck; }

std::vector<std::uint8_t> encode_dcep_open(const DcepOpen& open) {
    // The length fields hold 16 bits, so label and protocol must each stay within 65535 bytes for
    // the header to match the body.
    std::vector<std::uint8_t> out = {kOpen,
                                     open.channel_type,
                                     static_cast<std::uint8_t>(open.priority >> 8),
                                     static_cast<std::uint8_t>(open.priority),
                                     static_cast<std::uint8_t>(open.reliability >> 24),
                                     static_cast<std::uint8_t>(open.reliability >> 16),
                                     static_cast<std::uint8_t>(open.reliability >> 8),
                                     static_cast<std::uint8_t>(open.reliability),
                                     static_cast<std::uint8_t>(open.label.size() >> 8),
                                     static_cast<std::uint8_t>(open.label.size()),
                                     static_cast<std::uint8_t>(open.protocol.size() >> 8),
                                     static_cast<std::uint8_t>(open.protocol.size())};
    out.insert(out.end(), open.label.begin(), open.label.end());
    out.insert(out.end(), open.protocol.begin(), open.protocol.end());
    return out;
}

std::vector<std::uint8_t> encode_dcep_ack() { return {kAck}; }

}  // namespace quorvi::webrtc
