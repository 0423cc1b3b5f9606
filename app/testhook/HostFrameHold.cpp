/*
 * Each frame passes a gate keyed by window: dropped while the window is held, dropped after
 * release until a keyframe comes, and otherwise handed on. `hold` moves windows between these
 * states under the mutex shared with the wrapped handler.
 */
#include "app/testhook/HostFrameHold.hpp"

namespace quorvi::app {

MultiWindowCaptureManagerApi::EncodedFrameHandler HostFrameHold::wrap(
    MultiWindowCaptureManagerApi::EncodedFrameHandler handler) {
    // The handler shares ownership of the state, so it does not depend on this object's lifetime.
    return [state = state_, handler = std::move(handler)](std::uint8_t codec, std::uint8_t flags, std::uint32_t windowID,
                                                          std::uint64_t timeMicros, std::uint16_t width,
                                                          std::uint16_t height, std::span<const std::uint8_t> data) {
        {
            std::lock_guard lock(state->mutex);
            // The insert comes first so that every window is recorded as seen, even when no hold
            // is waiting.
            if (state->seen.insert(windowID).second && state->holdNext) {
                state->held.insert(windowID);
                state->holdNext = false;
            }
            if (state->held.contains(windowID)) return;
            if (state->awaitingKeyframe.contains(windowID)) {
                if ((flags & 1) == 0) return;
                state->awaitingKeyframe.erase(windowID);
            }
        }
        if (handler) handler(codec, flags, windowID, timeMicros, width, height, data);
    };
}

void HostFrameHold::hold(std::uint32_t windowID, bool held) {
    {
        std::lock_guard lock(state_->mutex);
        if (windowID == 0) {
            state_->holdNext = held;
            return;
        }
        if (held) {
            state_->held.insert(windowID);
            state_->awaitingKeyframe.erase(windowID);
            return;
        }
        if (state_->held.erase(windowID) == 0) return;
        // Until the keyframe asked for comes, what was encoded meanwhile stays here too.
        state_->awaitingKeyframe.insert(windowID);
    }
    // Asked for only after the window is marked as waiting, so the keyframe that answers finds the
    // gate ready to open.
    keyframes_.requestKeyframe(windowID);
}

}  // namespace quorvi::app
