#pragma once

// The host's limiter of access-password attempts. It counts wrong passwords per remote key (the
// client's IP address as text on a LAN connection, its endpoint id as public-key text on a
// peer-to-peer connection) and over all keys, and locks a key, or every password comparison,
// for 600 s once too many fail.
//
// A limiter is a shared handle: copies share the per-key table and the global window, each
// behind its own mutex; no operation holds both at once. All times come from a monotonic clock,
// which tests may replace.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvi::handshake {

class PinRateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = std::function<Clock::time_point()>;

    // A window is over when more than this has passed since it began (exactly this is inside).
    static constexpr std::chrono::seconds kWindow{600};
    static constexpr std::chrono::seconds kLockLength{600};
    static constexpr std::uint32_t kKeyLockThreshold = 5;
    static constexpr std::uint32_t kGlobalLockThreshold = 15;
    // Stale entries are pruned on a failure once the table holds more keys than this.
    static constexpr std::size_t kPruneAbove = 512;

    // The key, or everyone, may not try for this many whole seconds (at least 1).
    struct Blocked {
        std::uint64_t retry_after_secs = 0;
        bool operator==(const Blocked&) const = default;
    };

    struct FailureOutcome {
        std::uint32_t key_failures = 0;  // the key's failures in its window, this one included
        bool locked = false;             // this failure set a lock, for the key or for everyone
        std::uint64_t lock_secs = kLockLength.count();
        bool operator==(const FailureOutcome&) const = default;
    };

    PinRateLimiter();
    explicit PinRateLimiter(NowFunction now);

    // Whether the key may try; expired locks and windows are removed on the way. The global lock
    // plays no part here.
    std::optional<Blocked> check_allowed(std::string_view key) const;
    // Whether password comparisons are allowed at all.
    std::optional<Blocked> check_global_allowed() const;
    // Counts one wrong password for the key and one in the global window.
    FailureOutcome record_failure(std::string_view key) const;
    // Forgets the key's failures and lock. The global window is not touched.
    void record_success(std::string_view key) const;

    // The number of keys in the table.
    std::size_t tracked_keys() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvi::handshake
