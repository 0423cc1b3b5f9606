// What the central store asks of the host's window capture: the settings every capture engine
// follows.
#pragma once

#include <cstdint>

namespace quorvi::app {

class MultiWindowCaptureManagerApi {
public:
    virtual ~MultiWindowCaptureManagerApi() = default;
    virtual void setDynamicResolutionEnabled(bool enabled) = 0;
    virtual void setTargetFPS(std::int64_t fps) = 0;
};

}  // namespace quorvi::app
