// Holds a host window's encoded frames back from the client for a test: while held they are encoded
// but not sent; released, the window is asked for a keyframe and nothing goes out before it.
// Window 0 stands for the next window whose first frame comes after the call.
//
// The handler it wraps runs on the engines' threads; `hold` on any thread.
#pragma once

#include "app/sharing/MultiWindowCaptureManagerApi.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace quorvi::app {

class HostFrameHold {
public:
    // `keyframes` is asked for the released window's keyframe; it outlives the hold.
    explicit HostFrameHold(MultiWindowCaptureManagerApi& keyframes) : keyframes_(keyframes) {}

    // `handler` with the hold in front of it.
    MultiWindowCaptureManagerApi::EncodedFrameHandler wrap(MultiWindowCaptureManagerApi::EncodedFrameHandler handler);
    void hold(std::uint32_t windowID, bool held);

private:
    struct State {
        std::mutex mutex;
        std::set<std::uint32_t> seen;  // windows that have sent a frame
        std::set<std::uint32_t> held;
        std::set<std::uint32_t> awaitingKeyframe;
        bool holdNext = false;
    };
    MultiWindowCaptureManagerApi& keyframes_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvi::app
