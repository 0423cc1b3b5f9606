#pragma once

// The rate limit of congestion notices: at most one per runtime every 1.5 s, timed with the
// monotonic clock so that setting the wall clock back cannot mute them.

#include <atomic>
#include <cstdint>

namespace quorvi::ffi {

inline constexpr std::uint64_t kCongestionNoticeIntervalMs = 1500;

// Monotonic milliseconds, never 0.
std::uint64_t congestion_clock_ms() noexcept;

// Whether a notice is due at `now_ms` given the time of the last one in `last_ms` (0: none yet);
// when it is, `last_ms` becomes `now_ms`. Of callers racing for one notice, one wins.
bool claim_congestion_notice(std::atomic<std::uint64_t>& last_ms, std::uint64_t now_ms) noexcept;

}  // namespace quorvi::ffi
