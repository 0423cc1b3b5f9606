#pragma once

// The public STUN servers asked when the environment names none. Each answers STUN on UDP 3478.

#include <array>
#include <string_view>

namespace quorvi::wan {

inline constexpr std::array<std::string_view, 4> kPublicStunHosts = {
    "stun.cloudflare.com", "stun.l.google.com", "stun1.l.google.com", "global.stun.twilio.com"};

}  // namespace quorvi::wan
