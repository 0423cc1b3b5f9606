/*
 * Counts wrong passwords in fixed windows, one per remote key and one over all keys, and turns a
 * count that reaches its threshold into a timed lock. A caller asks both checks before comparing a
 * password and then reports the result, since recording a failure does not itself test whether an
 * attempt was allowed. Windows and locks expire lazily: no timer runs, and a stale entry goes when
 * a later check or failure comes across it. The methods are const because they alter only the
 * state shared between copies.
 */
#include "core/handshake/PinRateLimiter.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvi::handshake {

namespace {

using TimePoint = PinRateLimiter::Clock::time_point;

// A lock can outlast its window. With the fifth failure 590 s after the start, the lock runs to
// 1190 s although the window is over just past 600 s, so the lock has to be looked at before the
// window.
struct FailureWindow {
    TimePoint window_start;
    std::uint32_t failures = 0;
    std::optional<TimePoint> locked_until;

    bool window_over(TimePoint now) const { return now - window_start > PinRateLimiter::kWindow; }
    bool lock_in_force(TimePoint now) const { return locked_until && now < *locked_until; }
};

// Whole seconds from now to the end of the lock, rounded down, at least 1.
PinRateLimiter::Blocked blocked_until(TimePoint locked_until, TimePoint now) {
    // With 599.9 s left this gives 599; with 0.4 s left the cast gives 0, which is raised to 1 so
    // that a blocked caller is not told to retry at once.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(locked_until - now).count();
    return {static_cast<std::uint64_t>(secs < 1 ? 1 : secs)};
}

// One failure in the window: restarts an expired window, counts, and locks at the threshold.
// True when this failure set the lock.
bool count_failure(FailureWindow& window, TimePoint now, std::uint32_t threshold) {
    if (window.window_over(now)) window = FailureWindow{now, 0, std::nullopt};
    ++window.failures;
    if (window.failures < threshold) return false;
    // Each failure at or above the threshold sets the lock anew from `now`, so a failure recorded
    // after the fifth in the same window moves the end later.
    window.locked_until = now + PinRateLimiter::kLockLength;
    return true;
}

// Hashing of std::string keys looked up with a string_view.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

}  // namespace

struct PinRateLimiter::State {
    explicit State(NowFunction clock) : now(std::move(clock)) {}

    NowFunction now;
    mutable std::mutex per_key_mutex;
    std::unordered_map<std::string, FailureWindow, KeyHash, std::equal_to<>> per_key;
    mutable std::mutex global_mutex;
    std::optional<FailureWindow> global;
};

PinRateLimiter::PinRateLimiter() : PinRateLimiter([] { return Clock::now(); }) {}

PinRateLimiter::PinRateLimiter(NowFunction now) : state_(std::make_shared<State>(std::move(now))) {}

std::optional<PinRateLimiter::Blocked> PinRateLimiter::check_allowed(std::string_view key) const {
    std::lock_guard lock(state_->per_key_mutex);
    // The clock is read under the mutex, after any wait for it, so the remaining time is not
    // overstated.
    const TimePoint now = state_->now();
    const auto it = state_->per_key.find(key);
    if (it == state_->per_key.end()) return std::nullopt;
    const FailureWindow& entry = it->second;
    if (entry.locked_until) {
        if (now < *entry.locked_until) return blocked_until(*entry.locked_until, now);
        // An expired lock takes the failure count with it: the key starts again from zero, not one
        // failure short of the next lock.
        state_->per_key.erase(it);
    } else if (entry.window_over(now)) {
        state_->per_key.erase(it);
    }
    return std::nullopt;
}

std::optional<PinRateLimiter::Blocked> PinRateLimiter::check_global_allowed() const {
    std::lock_guard lock(state_->global_mutex);
    const TimePoint now = state_->now();
    auto& global = state_->global;
    if (!global) return std::nullopt;
    if (global->locked_until) {
        if (now < *global->locked_until) return blocked_until(*global->locked_until, now);
        global.reset();
    } else if (global->window_over(now)) {
        global.reset();
    }
    return std::nullopt;
}

PinRateLimiter::FailureOutcome PinRateLimiter::record_failure(std::string_view key) const {
    // One reading serves both windows, so a failure falls at the same instant for the key and for
    // everyone.
    const TimePoint now = state_->now();
    FailureOutcome outcome;
    {
        std::lock_guard lock(state_->per_key_mutex);
        auto& table = state_->per_key;
        if (table.size() > kPruneAbove) {
            std::erase_if(table, [now](const auto& item) {
                // An entry goes only when it is both unlocked and past its window; dropping one on
                // the window alone would lift a lock still running. If all entries are live, the
                // table keeps growing past the limit.
                return !item.second.lock_in_force(now) && item.second.window_over(now);
            });
        }
        auto it = table.find(key);
        if (it == table.end()) it = table.emplace(std::string(key), FailureWindow{now, 0, std::nullopt}).first;
        outcome.locked = count_failure(it->second, now, kKeyLockThreshold);
        outcome.key_failures = it->second.failures;
    }
    std::lock_guard lock(state_->global_mutex);
    auto& global = state_->global;
    if (!global) global = FailureWindow{now, 0, std::nullopt};
    // Fifteen keys with one failure each reach this threshold although none is near its own limit
    // of 5. `locked` is only ever raised here, so a lock set for the key above stays reported.
    if (count_failure(*global, now, kGlobalLockThreshold)) outcome.locked = true;
    return outcome;
}

void PinRateLimiter::record_success(std::string_view key) const {
    std::lock_guard lock(state_->per_key_mutex);
    if (const auto it = state_->per_key.find(key); it != state_->per_key.end()) state_->per_key.erase(it);
}

std::size_t PinRateLimiter::tracked_keys() const {
    std::lock_guard lock(state_->per_key_mutex);
    return state_->per_key.size();
}

}  // namespace quorvi::handshake
