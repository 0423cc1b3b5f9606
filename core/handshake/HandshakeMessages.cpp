/*
 * Builds the envelopes both sides exchange when a connection opens, and tests the OS text a peer
 * announces. The builders do no signing or checking: the proof arrives finished and is moved into
 * the public_key field.
 */
#include "core/handshake/HandshakeMessages.hpp"

#include <algorithm>

namespace quorvi::handshake {

// The proof must have been made with this same identity, because the receiver verifies its
// signature over the device_id sent beside it.
protocol::ControlEnvelope make_hello(const identity::DeviceIdentity& identity, std::string pairing_pin,
                                     std::string proof, const HandshakeOptions& options) {
    return {kHandshakeSeq, protocol::Hello{
                               .protocol_version = kHandshakeProtocolVersion,
                               .device_id = identity.device_id,
                               .device_name = identity.device_name,
                               .os = std::string(kOwnOs),
                               .pairing_pin = std::move(pairing_pin),
                               .public_key = std::move(proof),
                               .diagnostic_only = options.diagnostic_only,
                           }};
}

protocol::ControlEnvelope make_accepting_hello_ack(const identity::DeviceIdentity& identity, std::string proof) {
    return {kHandshakeSeq, protocol::HelloAck{
                               .accepted = true,
                               .reason = {},
                               .device_id = identity.device_id,
                               .device_name = identity.device_name,
                               .os = std::string(kOwnOs),
                               .public_key = std::move(proof),
                           }};
}

protocol::ControlEnvelope make_refusing_hello_ack(const Refusal& refusal) {
    // Id, name, OS and key keep their defaults, so a refused client learns none of them.
    protocol::HelloAck ack;
    ack.accepted = false;
    ack.reason = std::string(refusal.text);
    return {kHandshakeSeq, std::move(ack)};
}

bool peer_is_web(std::string_view os) noexcept {
    constexpr std::string_view web = "web";
    // The four-iterator form also compares lengths, so "webx" and "we" do not match, while "WEB"
    // does: 'W' (87) becomes 87 - 65 + 97 = 119, 'w'.
    return std::equal(os.begin(), os.end(), web.begin(), web.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

}  // namespace quorvi::handshake
