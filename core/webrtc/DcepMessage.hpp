#pragma once

// The data-channel establishment protocol (RFC 8832): DATA_CHANNEL_OPEN and DATA_CHANNEL_ACK,
// carried with PPID 50; and the PPIDs of user messages (RFC 8831).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::webrtc {

inline constexpr std::uint32_t kPpidDcep = 50;
inline constexpr std::uint32_t kPpidString = 51;
inline constexpr std::uint32_t kPpidBinary = 53;
inline constexpr std::uint32_t kPpidStringEmpty = 56;
inline constexpr std::uint32_t kPpidBinaryEmpty = 57;

struct DcepOpen {
    std::uint8_t channel_type = 0;  // 0x00 reliable; 0x80 bit unordered; low bits 1 rexmit, 2 timed
    std::uint16_t priority = 0;
    std::uint32_t reliability = 0;
    std::string label;
    std::string protocol;

    bool unordered() const { return (channel_type & 0x80) != 0; }
};

// A DATA_CHANNEL_OPEN; none for any other or a malformed message.
std::optional<DcepOpen> parse_dcep_open(std::span<const std::uint8_t> message);
bool is_dcep_ack(std::span<const std::uint8_t> message);
std::vector<std::uint8_t> encode_dcep_open(const DcepOpen& open);
std::vector<std::uint8_t> encode_dcep_ack();

}  // namespace quorvi::webrtc
