// A user's live resize of a proxy window, on the monotonic clock. The window system announces
// none: the first resize the controller did not make starts one and 200 ms without another end
// it. While it runs the remote window is asked for the new size at most every 75 ms, and once at
// its end; for 0.7 s after the end the video's own sizes do not resize the window. Pure.
#pragma once

#include "app/support/Clock.hpp"

#include <optional>

namespace quorvi::app {

class ProxyLiveResize {
public:
    static constexpr Duration kSendInterval = std::chrono::milliseconds(75);
    static constexpr Duration kQuietEnd = std::chrono::milliseconds(200);
    static constexpr Duration kHoldAfterEnd = std::chrono::milliseconds(700);

    // A resize by the user at `now`: whether to ask the remote window for the size now.
    bool resized(SteadyTime now) {
        isLive_ = true;
        lastResizeAt_ = now;
        if (lastSentAt_ && now - *lastSentAt_ < kSendInterval) return false;
        lastSentAt_ = now;
        return true;
    }
    // When the running resize ends unless another comes first.
    std::optional<SteadyTime> endsAt() const {
        if (!isLive_) return std::nullopt;
        return *lastResizeAt_ + kQuietEnd;
    }
    // Ends the running resize at `now` when it is due: true when it ended (the final size goes out).
    bool endIfQuiet(SteadyTime now) {
        if (!isLive_ || now < *lastResizeAt_ + kQuietEnd) return false;
        isLive_ = false;
        endedAt_ = now;
        return true;
    }
    bool isLive() const { return isLive_; }
    // Resizing, or ended less than 0.7 s ago.
    bool isUserResizing(SteadyTime now) const {
        return isLive_ || (endedAt_ && now - *endedAt_ < kHoldAfterEnd);
    }

private:
    bool isLive_ = false;
    std::optional<SteadyTime> lastResizeAt_;
    std::optional<SteadyTime> lastSentAt_;
    std::optional<SteadyTime> endedAt_;
};

}  // namespace quorvi::app
