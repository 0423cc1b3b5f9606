/*
 * Rate-limits notices through one shared atomic timestamp.
 */
#include "core/ffi/CongestionNotice.hpp"

#include <chrono>

namespace quorvi::ffi {

std::uint64_t congestion_clock_ms() noexcept {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The added 1 keeps 0 free to mean "none yet".
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) + 1;
}

bool claim_congestion_notice(std::atomic<std::uint64_t>& last_ms, std::uint64_t now_ms) noexcept {
    std::uint64_t last = last_ms.load();
    // Checked first, since the unsigned subtraction would wrap if `now_ms` were older.
    if (last != 0 && (now_ms < last || now_ms - last < kCongestionNoticeIntervalMs)) return false;
    return last_ms.compare_exchange_strong(last, now_ms);
}

}  // namespace quorvi::ffi
