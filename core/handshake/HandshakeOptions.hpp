#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace quorvi::handshake {

// The whole admission of one incoming connection on the host, from taking it up to the admitted
// session; the host abandons a handshake that takes longer.
inline constexpr std::chrono::seconds kHostHandshakeTimeout{12};
// Within the whole admission, the client's Hello must have arrived this soon after its QUIC
// handshake: a client sends it at once, and a connection that only holds its place is let go.
inline constexpr std::chrono::seconds kHostHelloTimeout{4};
// The handshakes one client address may have in progress on a LAN host at once.
inline constexpr std::size_t kHostPermitsPerSource = 4;

// How the client wants its session.
struct HandshakeOptions {
    // The session only serves to diagnose the link. Sent to the host in Hello; on the client,
    // only the direct connect (connect_to_host_pinned_with_options) reads it, to count the
    // connection's lost packets.
    bool diagnostic_only = false;
    // The host's public-key text when the client knows it before connecting (a trusted host, or
    // the trusted peer of a pinned certificate). A host whose HelloAck does not prove this key
    // is not admitted as that host: the handshake fails and the connection is closed. Absent
    // (trust on first use): an unproven host key only leaves the result's host key empty.
    std::optional<std::string> expected_host_key;
    // How long the client waits for the host's answer, from opening the control stream: the
    // host has abandoned the handshake by then, so no answer can come any more.
    std::chrono::milliseconds answer_timeout = kHostHandshakeTimeout;
};

}  // namespace quorvi::handshake
