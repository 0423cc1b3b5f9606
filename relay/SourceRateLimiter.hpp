#pragma once

// A rate per source: each source has a bucket of `burst` tokens that refills at `per_second`, and
// each allowed event takes one. The table of sources is bounded: when it is full, buckets that
// have refilled completely (their source was quiet) are forgotten; while it stays full, sources
// without a bucket share one overflow bucket with the same rate, so that sources made up by the
// thousand (spoofed ones, for one) get no more between them than one source would.

#include "relay/SourceAddress.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace quorvi::relay {

class SourceRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    SourceRateLimiter(double per_second, double burst, std::size_t max_sources);

    // Takes a token of `source`'s bucket; false when it has none.
    bool allow(const SourceAddress& source, Clock::time_point now = Clock::now());
    std::size_t sources() const;

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at{};
    };
    bool take(Bucket& bucket, Clock::time_point now) const;
    // Forgets the buckets that are full again; at most once per refill time.
    void sweep(Clock::time_point now);

    const double per_second_;
    const double burst_;
    const std::size_t max_sources_;
    const Clock::duration refill_time_;
    mutable std::mutex mutex_;
    std::unordered_map<SourceAddress, Bucket, SourceAddress::Hash> buckets_;
    Bucket overflow_;
    Clock::time_point last_sweep_{};
};

}  // namespace quorvi::relay
