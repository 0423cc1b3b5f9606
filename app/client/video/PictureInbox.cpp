/*
 * Hands decoded pictures from one thread to another through a short queue under one mutex. The put
 * that sets wakePending_ tells its caller to wake the taker, and take clears it, so puts in
 * between ask for no second wake-up. take also reports when the earliest remaining picture is due.
 */
#include "app/client/video/PictureInbox.hpp"

#include "app/client/video/PictureLimits.hpp"

#include <algorithm>

namespace quorvi::app::video {

bool PictureInbox::put(DecodedPicture picture) {
    // Dropped pictures are released outside the lock: their frames go back to the decoder's pool.
    std::deque<DecodedPicture> dropped;
    std::lock_guard lock(mutex_);
    if (picture.displayImmediately) dropped.swap(pictures_);
    pictures_.push_back(std::move(picture));
    while (pictures_.size() > picturesInFlight) {
        dropped.push_back(std::move(pictures_.front()));
        pictures_.pop_front();
    }
    return !std::exchange(wakePending_, true);
}

PictureInbox::Taken PictureInbox::take(double now) {
    Taken taken;
    std::lock_guard lock(mutex_);
    wakePending_ = false;
    auto due = pictures_.end();
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
        // The last match in queue order wins, not the latest time: with times 9 and 7 waiting and
        // now = 8, the 7 is taken and the 9 is erased with it.
        if (it->displayImmediately || it->presentationTime <= now) due = it;
    }
    if (due != pictures_.end()) {
        taken.due = std::move(*due);
        pictures_.erase(pictures_.begin(), std::next(due));
    }
    if (!pictures_.empty()) {
        taken.next = std::min_element(pictures_.begin(), pictures_.end(), [](const auto& a, const auto& b) {
                         return a.presentationTime < b.presentationTime;
                     })->presentationTime;
    }
    return taken;
}

void PictureInbox::clear() {
    // Declared before the lock, so the pictures are destroyed after the unlock.
    std::deque<DecodedPicture> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pictures_);
}

std::size_t PictureInbox::size() const {
    std::lock_guard lock(mutex_);
    return pictures_.size();
}

}  // namespace quorvi::app::video
