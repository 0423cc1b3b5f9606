/*
 * Works out a burst's rate, picks the follow-up burst from the first one's bytes and time, and
 * rounds the best rate for the report.
 */
#include "core/diagnosis/DownloadBurst.hpp"

#include <cmath>

namespace quorvi::diagnosis {

namespace {

constexpr std::uint64_t kSecondBurstMinBytes = 200'000;
constexpr std::chrono::milliseconds kLargeSecondBurstBefore{80};
constexpr std::chrono::milliseconds kSmallSecondBurstBefore{340};

}  // namespace

double burst_rate_mbps(const BurstOutcome& outcome) noexcept {
    const double seconds = std::chrono::duration<double>(outcome.elapsed).count();
    if (outcome.total_bytes == 0 || seconds <= 0.001) return 0;
    // For example 262,144 bytes in 100 ms are 2,097,152 bits over 100,000, about 20.97 Mbit/s.
    return static_cast<double>(outcome.total_bytes) * 8 / (seconds * 1'000'000);
}

std::optional<DownloadBurst> second_burst(const BurstOutcome& first, bool is_live) noexcept {
    if (first.total_bytes < kSecondBurstMinBytes) return std::nullopt;
    // A live session skips this line, so even a 60 ms first burst gets the small one there.
    if (!is_live && first.elapsed < kLargeSecondBurstBefore) return kLargeSecondBurst;
    if (first.elapsed < kSmallSecondBurstBefore) return kSmallSecondBurst;
    return std::nullopt;
}

float downlink_figure(double best_rate_mbps) noexcept {
    return static_cast<float>(std::round(best_rate_mbps * 10) / 10);
}

}  // namespace quorvi::diagnosis
