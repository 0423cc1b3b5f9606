// The decoded pictures of one window on their way from its render queue to the main thread: at
// most picturesInFlight of them, older ones dropped when a newer one comes, so a main thread that
// falls behind (or a stream of huge pictures) never piles pictures up. The main thread takes the
// newest picture whose time has come and leaves the later ones for their time.
#pragma once

#include "app/client/video/DecodedPicture.hpp"

#include <deque>
#include <mutex>
#include <optional>

namespace quorvi::app::video {

class PictureInbox {
public:
    // Any thread. A picture to show at once replaces every picture still waiting. True when the
    // main thread must be woken to take it (no wake-up is pending).
    bool put(DecodedPicture picture);

    struct Taken {
        // The newest picture due at the time given (or to be shown at once); the older ones went
        // with it.
        std::optional<DecodedPicture> due;
        // The presentation time of the earliest picture still waiting.
        std::optional<double> next;
    };
    // The main thread, woken by put or by its timer for `next`.
    Taken take(double now);
    // Drops every picture still waiting.
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<DecodedPicture> pictures_;
    bool wakePending_ = false;
};

}  // namespace quorvi::app::video
