#pragma once

// The two messages of the handshake, Hello (client to host) and HelloAck (host to client), each
// the payload of the first envelope on the control stream.

#include "core/handshake/HandshakeOptions.hpp"
#include "core/handshake/Refusal.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/protocol/ControlEnvelope.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi::handshake {

inline constexpr std::uint64_t kHandshakeSeq = 1;
inline constexpr std::uint32_t kHandshakeProtocolVersion = 1;
// The host reads the client's first frame, its Hello of a few hundred bytes, with this limit: a
// client that announces more before it is admitted is cut off at the length prefix.
inline constexpr std::uint32_t kHelloFrameLimit = 64 * 1024;
// The OS this side announces in Hello and an accepting HelloAck.
inline constexpr std::string_view kOwnOs = "macos";

// The client's Hello: its device id and name, the PIN as the user typed it (empty too: it is
// sent in every case) and its channel proof.
protocol::ControlEnvelope make_hello(const identity::DeviceIdentity& identity, std::string pairing_pin,
                                     std::string proof, const HandshakeOptions& options);

// The host's answer to an admitted client, with the host's channel proof on this connection.
protocol::ControlEnvelope make_accepting_hello_ack(const identity::DeviceIdentity& identity, std::string proof);

// The host's answer to a refused client: only `accepted` false and the refusal's text.
protocol::ControlEnvelope make_refusing_hello_ack(const Refusal& refusal);

// Whether the client announced itself as a browser: its OS is "web" in any ASCII case.
bool peer_is_web(std::string_view os) noexcept;

}  // namespace quorvi::handshake
