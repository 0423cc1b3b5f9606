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

}  // namespace quorvi::protocol
