/*
 * Trust is settled first and the password path runs only without it; both ways of being admitted
 * meet at the single success record at the end.
 */
#include "core/handshake/AdmissionDecision.hpp"

#include "core/handshake/AccessPassword.hpp"

namespace quorvi::handshake {

AdmissionDecision decide_admission(const PinRateLimiter& limiter, std::string_view limiter_key, bool trusted,
                                   std::string_view presented_password,
                                   const std::optional<std::string_view>& access_code) {
    if (!trusted) {
        if (limiter.check_global_allowed()) return {kRateLimitedRefusal, false};
        // An absent code becomes an empty view, which access_password_matches rejects even when
        // the presented password is empty too.
        if (!access_password_matches(presented_password, access_code.value_or(std::string_view{}))) {
            const auto failure = limiter.record_failure(limiter_key);
            return {failure.locked ? kRateLimitedRefusal : kWrongPasswordRefusal, true};
        }
    }
    limiter.record_success(limiter_key);
    return {};
}

}  // namespace quorvi::handshake
