/*
 * Refills are computed from elapsed time when a source asks, so no timer runs. allow() holds the
 * mutex across lookup, sweep() and take(), which do not lock for themselves.
 */
#include "relay/SourceRateLimiter.hpp"

#include <algorithm>

namespace quorvi::relay {

SourceRateLimiter::SourceRateLimiter(double per_second, double burst, std::size_t max_sources)
    : per_second_(per_second), burst_(burst), max_sources_(max_sources),
      refill_time_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(burst / per_second))),
      overflow_{burst, {}} {}

bool SourceRateLimiter::take(Bucket& bucket, Clock::time_point now) const {
    // A `now` earlier than the last one adds nothing and leaves `at` alone, so no stretch of time
    // is credited twice.
    if (now > bucket.at) {
        const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
        bucket.tokens = std::min(burst_, bucket.tokens + elapsed * per_second_);
        bucket.at = now;
    }
    if (bucket.tokens < 1.0) return false;
    bucket.tokens -= 1.0;
    return true;
}

void SourceRateLimiter::sweep(Clock::time_point now) {
    if (now - last_sweep_ < refill_time_) return;
    last_sweep_ = now;
    std::erase_if(buckets_, [&](const auto& entry) {
        const double elapsed = std::chrono::duration<double>(now - entry.second.at).count();
        // A bucket this full matches the one a new source would start with, so forgetting it gives
        // its source no extra tokens.
        return entry.second.tokens + elapsed * per_second_ >= burst_;
    });
}

bool SourceRateLimiter::allow(const SourceAddress& source, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        if (buckets_.size() >= max_sources_) sweep(now);
        // Still full after the sweep: the source gets no entry.
        if (buckets_.size() >= max_sources_) return take(overflow_, now);
        it = buckets_.emplace(source, Bucket{burst_, now}).first;
    }
    return take(it->second, now);
}

std::size_t SourceRateLimiter::sources() const {
    const std::lock_guard lock(mutex_);
    return buckets_.size();
}

}  // namespace quorvi::relay
