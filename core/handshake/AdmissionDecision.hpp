#pragma once

// The host's verdict on a client whose Hello it has read and whose proof it has checked: by
// trust, else by access password under the attempt limiter.

#include "core/handshake/PinRateLimiter.hpp"
#include "core/handshake/Refusal.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace quorvi::handshake {

// A wrong password is answered only after this long, which slows guessing down further.
inline constexpr std::chrono::milliseconds kWrongPasswordDelay{300};

struct AdmissionDecision {
    std::optional<Refusal> refusal;  // nothing: admitted
    bool delay_refusal = false;      // answer the refusal only after kWrongPasswordDelay

    bool admitted() const noexcept { return !refusal; }
    bool operator==(const AdmissionDecision&) const = default;
};

// Decides admission and updates the limiter for `limiter_key` exactly once: a success when
// admitted, a failure for a wrong password, nothing when everyone is blocked.
//  - A trusted client (its proof verified and its record allows inbound connections with that
//    key) is admitted without a password and without consulting the global lock.
//  - Anyone else must present the access code. A host without an access code (absent or empty)
//    therefore admits trusted clients only.
//  - While every password comparison is blocked, the client is refused as rate limited.
//  - A wrong password is counted; the refusal is delayed, and says rate limited when this
//    failure set a lock.
AdmissionDecision decide_admission(const PinRateLimiter& limiter, std::string_view limiter_key, bool trusted,
                                   std::string_view presented_password,
                                   const std::optional<std::string_view>& access_code);

}  // namespace quorvi::handshake
