/*
 * Calls go through to the inner surface unless a fault is in force; after the injected failure,
 * `failed_` hides the inner status until `flush` clears it.
 */
#include "app/testhook/FaultySurface.hpp"

#include <utility>

namespace quorvi::app {

FaultySurface::FaultySurface(std::shared_ptr<video::VideoSurface> inner, bool failOnce, bool neverReady)
    : inner_(std::move(inner)), failArmed_(failOnce), neverReady_(neverReady) {}

void FaultySurface::enqueue(video::VideoSample sample) {
    // A keyframe skips the exchange and leaves the fault armed; the exchange lets only one picture
    // trigger it.
    if (!sample.keyframe && failArmed_.exchange(false)) {
        failed_ = true;
        return;
    }
    inner_->enqueue(std::move(sample));
}

void FaultySurface::flush() {
    failed_ = false;
    inner_->flush();
}

video::VideoSurface::Status FaultySurface::status() const { return failed_ ? Status::failed : inner_->status(); }

bool FaultySurface::isReadyForDisplay() const { return !neverReady_ && inner_->isReadyForDisplay(); }

void FaultySurface::showHeldPictures() {
    if (!failed_) inner_->showHeldPictures();
}

}  // namespace quorvi::app
