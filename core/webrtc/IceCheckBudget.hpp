#pragma once

// How many connectivity checks one peer may make us send: at most `checks` Binding requests in any
// `window`, counted across every ICE agent that shares the budget (the engines of one session's
// successive offers share one, so that offering again does not start the count anew). Safe to
// share between strands.

#include "core/webrtc/RtcTypes.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace quorvi::webrtc {

class IceCheckBudget {
public:
    static constexpr std::size_t kChecksPerWindow = 300;
    static constexpr std::chrono::seconds kWindow{60};

    explicit IceCheckBudget(std::size_t checks = kChecksPerWindow, Instant::duration window = kWindow);

    // Counts one check sent at `now`; false (nothing counted) when the window is full.
    bool try_take(Instant now);
    // The first instant from `now` on at which a check may go.
    Instant next_room(Instant now) const;

private:
    void forget_before(Instant now) const;

    const std::size_t checks_;
    const Instant::duration window_;
    mutable std::mutex mutex_;
    mutable std::vector<Instant> taken_;  // at most checks_, in no particular order
};

}  // namespace quorvi::webrtc
