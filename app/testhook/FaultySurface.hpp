// A video surface that passes everything on to another, with the faults a test asked for: one
// failure at the first picture after the stream's keyframe (cleared by the flush that answers
// it), or never ready for display. Test builds only; any thread, as the surface it wraps.
#pragma once

#include "app/client/video/VideoSurface.hpp"

#include <atomic>
#include <memory>

namespace quorvi::app {

class FaultySurface final : public video::VideoSurface {
public:
    FaultySurface(std::shared_ptr<video::VideoSurface> inner, bool failOnce, bool neverReady);
    void enqueue(video::VideoSample sample) override;
    void flush() override;
    Status status() const override;
    bool isReadyForDisplay() const override;
    void showHeldPictures() override;

private:
    std::shared_ptr<video::VideoSurface> inner_;
    std::atomic<bool> failArmed_;
    std::atomic<bool> failed_{false};
    const bool neverReady_;
};

}  // namespace quorvi::app
