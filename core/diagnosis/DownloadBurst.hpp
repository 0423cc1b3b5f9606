#pragma once

// The download bursts of the bandwidth stage: their sizes, their rate, whether a second one runs,
// and the downlink figure of the report.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvi::diagnosis {

// `count` probes started at once, each asking `echo_bytes` of echo from the host.
struct DownloadBurst {
    std::uint32_t count = 0;
    std::uint32_t echo_bytes = 0;

    bool operator==(const DownloadBurst&) const = default;
};

// The first burst: 2 × 128 KiB.
inline constexpr DownloadBurst kFirstBurst{2, 131'072};
// The second burst after a fast first one on a session of its own: 4 × 384 KiB.
inline constexpr DownloadBurst kLargeSecondBurst{4, 393'216};
// The second burst otherwise, when the first was not slow: 2 × 256 KiB.
inline constexpr DownloadBurst kSmallSecondBurst{2, 262'144};

// What a burst moved: the echo bytes of every answer that came, and the time from its start until
// its last probe ended.
struct BurstOutcome {
    std::uint64_t total_bytes = 0;
    std::chrono::nanoseconds elapsed{0};
};

// total × 8 / (elapsed seconds × 10^6) in Mbit/s; 0 when nothing came or it took at most 1 ms.
double burst_rate_mbps(const BurstOutcome& outcome) noexcept;

// The second burst, decided on the first alone: none below 200,000 bytes; on a session opened for
// the diagnosis (not `is_live`) the large one when the first took under 80 ms; else the small one
// when it took under 340 ms; else none. A live session carries the user's traffic, so it never
// gets the large burst.
std::optional<DownloadBurst> second_burst(const BurstOutcome& first, bool is_live) noexcept;

// The report's figure: the best rate to one decimal (halves away from zero), as a 32-bit float.
float downlink_figure(double best_rate_mbps) noexcept;

}  // namespace quorvi::diagnosis
