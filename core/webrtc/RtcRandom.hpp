#pragma once

// Random values of the WebRTC engine from OpenSSL's generator: STUN transaction ids, ICE
// tie-breakers, credentials and SDP session ids.

#include "core/wan/StunMessage.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvi::webrtc {

wan::StunTransactionId random_transaction_id();
std::uint64_t random_u64();
// `length` characters of ICE's alphabet (letters, digits, "+" and "/").
std::string random_ice_text(std::size_t length);

}  // namespace quorvi::webrtc
