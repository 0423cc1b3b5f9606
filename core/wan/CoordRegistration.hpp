#pragma once

// A host's registration with the coordination service, built and signed: the message the
// endpoint key signs, and the request body that carries it. Pure functions; the host's WAN side
// sends the request.

#include "core/wan/CoordBodies.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi::identity {
struct DeviceIdentity;
}

namespace quorvi::wan {

// The prefix (with or without proof), then device code, ":", endpoint id, ":", ticket, ":",
// decimal timestamp and, only when there is a PIN proof, ":" and the proof.
std::string registration_signed_message(std::string_view device_code, std::string_view endpoint_id,
                                        std::string_view ticket, std::uint64_t timestamp_ms,
                                        std::string_view pin_proof_hex);

// The registration of `identity` (a copy) with its connection string, its access PIN (the proof
// of code and PIN goes in, unless the WAN settings allow unverified TLS; the PIN itself never
// does) and the wall-clock time, signed with the identity's peer-to-peer key.
CoordRegisterReq build_signed_registration(const identity::DeviceIdentity& identity, std::string ticket,
                                           std::string_view access_pin, std::uint64_t timestamp_ms);

}  // namespace quorvi::wan
