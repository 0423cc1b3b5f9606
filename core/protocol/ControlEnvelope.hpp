#pragma once

// The control envelope: a sequence number and at most one of the 31 control messages. On a QUIC
// session an envelope travels as one control frame (4-byte big-endian length, then the envelope's
// encoding); on a data channel as the encoding alone.

#include "core/error/QuorviError.hpp"
#include "core/protocol/Messages.hpp"
#include "core/protocol/SharedBytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace quorvi::protocol {

// The optional payload: std::monostate when absent. Alternatives are in field-number order; the
// member table below gives each one's field number and name.
using Payload = std::variant<std::monostate,
                             Hello,                   // 10
                             HelloAck,                // 11
                             ListAppsRequest,         // 12
                             ListAppsResponse,        // 13
                             StartSessionRequest,     // 14
                             StartSessionResponse,    // 15
                             StopSessionRequest,      // 16
                             WindowTopologyUpdate,    // 20
                             ResizeWindowRequest,     // 21
                             FocusWindowRequest,      // 22
                             RequestKeyframe,         // 23
                             AudioControlRequest,     // 24
                             StreamQualityRequest,    // 25
                             MouseEvent,              // 30
                             ScrollEvent,             // 31
                             KeyEvent,                // 32
                             TextCommitEvent,         // 33
                             ClipboardSync,           // 40
                             FileDropAction,          // 41
                             NotificationEvent,       // 50
                             BadgeUpdate,             // 51
                             CursorUpdate,            // 52
                             Ping,                    // 60
                             Pong,                    // 61
                             WebRtcSignal,            // 62
                             DiagProbeRequest,        // 63
                             DiagProbeResponse,       // 64
                             MobileViewportRequest,   // 65
                             AppActionRequest,        // 66
                             HostScreenPowerRequest,  // 67
                             HostScreenPowerState>;   // 68

struct ControlEnvelope {
    std::uint64_t seq = 0;  // field 1
    Payload payload;        // fields 10 to 68
    bool operator==(const ControlEnvelope&) const = default;
};

struct MessageDescriptor;

// One payload member: its envelope field number, its name (as the textual form prints it) and
// its message's table. kPayloadMembers[i] describes alternative i + 1 of Payload.
struct PayloadMember {
    std::uint32_t number;
    std::string_view name;
    const MessageDescriptor* message;
};
inline constexpr std::size_t kPayloadMemberCount = std::variant_size_v<Payload> - 1;
extern const std::array<PayloadMember, kPayloadMemberCount> kPayloadMembers;

// The member that the payload holds, or nullptr when it is absent.
const PayloadMember* payload_member(const Payload& payload) noexcept;
// The message that the payload holds (described by payload_member's table), or nullptr.
const void* payload_message(const Payload& payload) noexcept;

// Exact length of the envelope's encoding (the frame's N), without encoding it.
std::size_t encoded_len(const ControlEnvelope& envelope);

// One complete control frame (prefix and envelope) in one buffer of exactly N + 4 bytes.
// Fails with Protocol "control frame too large: {N}" when N is above 16 MiB.
Result<SharedBytes> encode_control(const ControlEnvelope& envelope);

// Decodes the bytes of exactly one envelope (a frame's body without its prefix, or one
// data-channel message). Fails with ProtobufDecode; no partial envelope is returned. What the
// decoding may allocate is bounded by the input's size (AllocationBudget.hpp).
Result<ControlEnvelope> decode_control_payload(std::span<const std::uint8_t> body);

}  // namespace quorvi::protocol
