#pragma once

// Fixed constants of the Quorvi protocol that both ends of a connection must agree on.
// Each is chosen once, here; every build that is to talk to another must use the same values.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvi::protocol {

// ALPN of every Quorvi QUIC connection.
inline constexpr std::string_view kAlpn = "quorvi/1";

// TLS server name that LAN clients send and that every device certificate carries as its
// first subject alternative name (a name under the local-network domain, the same everywhere).
inline constexpr std::string_view kLanServerName = "quorvi-host.local";

// Domain-separation prefix hashed in front of a public key to derive its nine-digit device code.
inline constexpr std::string_view kDeviceCodePrefix = "quorvi-device-code-v1:";
static_assert(kDeviceCodePrefix.size() == 22);

// Prefix of the signed channel-authentication message; separates it from any other use of the key.
inline constexpr std::string_view kChannelProofPrefix = "quorvi-proof";
static_assert(kChannelProofPrefix.size() == 12);

// TLS exporter label of the channel-authentication proof (asked for 32 bytes, empty context).
inline constexpr std::string_view kChannelProofExporterLabel = "quorvi-chan-v1";
static_assert(kChannelProofExporterLabel.size() == 14);
inline constexpr std::size_t kChannelProofExporterLength = 32;

// Coordination service. The PIN proof is SHA-256 over this prefix, the nine-digit device code, ":"
// and the access password; hosts, clients and the service must all use the same prefix.
inline constexpr std::string_view kPinProofPrefix = "quorvi-pin-proof-v1:";
static_assert(kPinProofPrefix.size() == 20);
// Prefixes of the message a host signs to register with the coordination service: one for a
// registration that carries a PIN proof, one for a registration without.
inline constexpr std::string_view kRegisterWithProofPrefix = "quorvi-reg-v1-p:";
inline constexpr std::string_view kRegisterWithoutProofPrefix = "quorvi-reg-v1-n:";
static_assert(kRegisterWithProofPrefix.size() == 16 && kRegisterWithoutProofPrefix.size() == 16);

// What the textual form of a Hello prints in place of its pairing PIN.
inline constexpr std::string_view kRedactedPin = "\"<redacted>\"";

// Largest control-frame body, in both directions.
inline constexpr std::uint32_t kMaxControlFrameLen = 16 * 1024 * 1024;

// Default UDP port of the host's LAN QUIC listener.
inline constexpr std::uint16_t kDefaultLanPort = 39481;

// Multicast DNS service type under which hosts advertise themselves.
inline constexpr std::string_view kMdnsServiceType = "_quorvi._udp.local.";

// Window id of the whole desktop, and of files dragged out of a remote window.
inline constexpr std::uint32_t kDesktopWindowId = 0x7fffff00;
inline constexpr std::uint32_t kDragOutBlobWindowId = 0xfffffffe;

// Media stream headers: a video frame's header is 23 bytes, an audio frame's 18.
inline constexpr std::size_t kVideoFrameHeaderLen = 23;
inline constexpr std::size_t kAudioFrameHeaderLen = 18;
// Largest video payload a receiver accepts; audio payloads must stay below 65,536 bytes.
inline constexpr std::uint32_t kMaxVideoFramePayload = 16 * 1024 * 1024;
inline constexpr std::uint32_t kMaxAudioFramePayload = 65535;
// Video codecs: H.264 and HEVC. Audio codecs 1 to 3 are valid (1 16-bit PCM, 3 AAC-LC).
inline constexpr std::uint8_t kVideoCodecH264 = 1;
inline constexpr std::uint8_t kVideoCodecHevc = 2;
inline constexpr std::uint8_t kAudioCodecPcm16 = 1;
inline constexpr std::uint8_t kAudioCodecAacLc = 3;
// Flag bits: a video keyframe; an audio frame to keep when audio is dropped under congestion.
inline constexpr std::uint8_t kVideoFlagKeyframe = 0x01;
inline constexpr std::uint8_t kAudioFlagKeepUnderCongestion = 0x02;

// Data-channel pieces: a 9-byte header followed by at most 15000 bytes of the message.
inline constexpr std::size_t kDcChunkHeaderLen = 9;
inline constexpr std::size_t kDcChunkMaxPayload = 15000;
// Kinds of data-channel messages.
inline constexpr std::uint8_t kDcKindControl = 0;
inline constexpr std::uint8_t kDcKindVideo = 1;
inline constexpr std::uint8_t kDcKindAudio = 2;
// Largest reassembled message: 16 MiB for control and video, 256 KiB for audio and any other kind.
inline constexpr std::size_t kDcMaxControlOrVideoMessage = 16 * 1024 * 1024;
inline constexpr std::size_t kDcMaxOtherMessage = 256 * 1024;
// Labels of the two data channels a browser peer opens.
inline constexpr std::string_view kDcControlLabel = "quorvi-ctrl";
inline constexpr std::string_view kDcMediaLabel = "quorvi-media";

}  // namespace quorvi::protocol
