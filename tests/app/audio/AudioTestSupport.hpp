// What the audio tests share: a manual clock, a recorder of log lines, tone makers and a Goertzel
// level detector.
#pragma once

#include "app/services/QuorviLogLevel.hpp"
#include "app/sidechannels/audio/AudioLog.hpp"
#include "app/support/Clock.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace quorvi::app::test {

// Supplies fixed time, captured log lines and measurable signals to the audio tests. The clock
// stays at the time it was built with, so time stamps can be predicted exactly. The recorder hands
// out a sink that stores lines under a mutex and wakes waiting tests, while the sine maker and the
// level detector are used as a pair to check that a tone survived processing.
class ManualClock final : public SteadyClock {
public:
    explicit ManualClock(std::int64_t startUS = 7'000'000) : us_(startUS) {}
    SteadyTime now() const override { return SteadyTime(std::chrono::microseconds(us_.load())); }
    std::int64_t nowUS() const { return us_.load(); }

private:
    std::atomic<std::int64_t> us_;
};

class LogRecorder {
public:
    AudioLog sink() {
        // The sink points back at this recorder, which must therefore outlive whatever holds the
        // sink. The text is copied because a string_view need not stay valid after the call.
        return [this](QuorviLogLevel level, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(message)});
            logged_.notify_all();
        };
    }
    // Waits (generously) until `count` lines of `level` containing `contains` were logged.
    bool waitFor(QuorviLogLevel level, std::string_view contains, int count = 1) {
        std::unique_lock lock(mutex_);
        // The predicate runs with the mutex held, hence countLocked: count() would lock the same
        // mutex again. Lines logged before the wait began count too.
        return logged_.wait_for(lock, std::chrono::seconds(20), [&] { return countLocked(level, contains) >= count; });
    }
    struct Line {
        QuorviLogLevel level;
        std::string text;
    };
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(QuorviLogLevel level, std::string_view contains = {}) const {
        std::lock_guard lock(mutex_);
        return countLocked(level, contains);
    }

private:
    // The caller must hold mutex_. An empty `contains` is found in any text, so it counts all
    // lines of the level.
    int countLocked(QuorviLogLevel level, std::string_view contains) const {
        int n = 0;
        for (const auto& line : lines_) {
            if (line.level == level && line.text.find(contains) != std::string::npos) ++n;
        }
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<Line> lines_;
};

inline std::vector<float> sine(double frequency, double rate, std::size_t count, double amplitude = 0.5,
                               std::size_t offset = 0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // `offset` continues the phase: a second chunk whose offset is the first one's length
        // joins it without a jump.
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i + offset) / rate));
    }
    return out;
}

// The level of `frequency` in `samples`, relative to a full-scale sine, in dB.
inline double goertzelDb(const std::vector<float>& samples, double frequency, double rate) {
    // The same value that the floor of 1e-10 below gives, so no samples read like silence.
    if (samples.empty()) return -200;
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // On the tone's frequency the root of the power is about amplitude times count / 2, so this
    // recovers the amplitude: 0.5 gives about -6 dB. Rounding can push the power just below zero,
    // which the max keeps out of the square root.
    const double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
    return 20 * std::log10(std::max(amplitude, 1e-10));
}

}  // namespace quorvi::app::test
