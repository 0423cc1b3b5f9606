#pragma once

// The two ways a host refuses a client: the text its refusing HelloAck carries (and the client
// shows), and the application code and reason it then closes the connection with. The client
// maps the two codes back to the same texts.

#include "core/transport/CloseCodes.hpp"

#include <cstdint>
#include <string_view>

namespace quorvi::handshake {

struct Refusal {
    std::string_view text;
    std::uint64_t close_code;
    std::string_view close_reason;
    bool operator==(const Refusal&) const = default;
};

// Wrong or missing access password.
inline constexpr Refusal kWrongPasswordRefusal{transport::kAuthRejectedText, transport::kCloseAuthRejected,
                                               transport::kAuthRejectedReason};
// The attempt limiter blocks the client's key, or every password comparison.
inline constexpr Refusal kRateLimitedRefusal{transport::kRateLimitedText, transport::kCloseRateLimited,
                                             transport::kRateLimitedReason};

}  // namespace quorvi::handshake
