#pragma once

// The relay login: right after the WebSocket upgrade the relay sends a fresh random challenge;
// the client answers with its endpoint key and an Ed25519 signature over
//
//   "quorvi relay login v1" | 0x00 | challenge[32] | relay host
//
// where the relay host is the host the client dialled, in its normal form (see below). The relay
// checks the signature strictly against the host its upgrade request named, which must be one of
// the relay's own public names, so a login cannot be replayed on another connection (new
// challenge) nor passed on by one relay to another (other host).

#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/RelayFrame.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::p2p {

inline constexpr std::string_view kRelayLoginPrefix{"quorvi relay login v1\0", 22};

// A new challenge from the operating system's random source.
RelayChallenge new_relay_challenge();

// The normal form of a host as signed: IPv6 brackets removed, trailing dots removed, ASCII
// letters in lower case.
std::string normalize_relay_host(std::string_view host);

// The host of an HTTP Host header ("name", "name:port", "[v6]", "[v6]:port"), in normal form.
std::string relay_host_from_host_header(std::string_view header);

// The bytes a login signs.
std::vector<std::uint8_t> relay_login_message(const RelayChallenge& challenge, std::string_view host);

// The client's login for a challenge from the relay at `host`.
RelayLoginFrame sign_relay_login(const identity::Ed25519SecretKey& key, const RelayChallenge& challenge,
                                 std::string_view host);

// Whether the login's signature holds for its key, the challenge and `host` (strict
// verification: non-canonical and small-order keys and signatures are refused).
bool verify_relay_login(const RelayLoginFrame& login, const RelayChallenge& challenge, std::string_view host);

}  // namespace quorvi::p2p
