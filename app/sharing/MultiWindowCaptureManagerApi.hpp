// What the central store asks of the host's window capture: the settings every capture engine
// follows, and where shared windows are placed.
#pragma once

#include "app/capture/StreamNetworkTier.hpp"

#include <cstdint>

namespace quorvi::app {

class MultiWindowCaptureManagerApi {
public:
    virtual ~MultiWindowCaptureManagerApi() = default;
    virtual void setDynamicResolutionEnabled(bool enabled) = 0;
    virtual void setTargetFPS(std::int64_t fps) = 0;
    // The client link's path and round-trip time, which the engines' rate control follows.
    virtual void setNetworkTier(StreamNetworkTier tier) = 0;
    virtual void setLinkRTTMs(std::uint32_t rttMs) = 0;
    // Shared windows are placed on the virtual display.
    virtual bool useVirtualDisplayMode() const = 0;
    virtual void setUseVirtualDisplayMode(bool enabled) = 0;
    // The moving of shared windows onto the virtual display is paused.
    virtual void setRelocationPaused(bool paused) = 0;
    // Re-reads the shared windows, places them by the mode and publishes the topology; runs on
    // its own and returns at once.
    virtual void syncAppWindows(bool forcePublish) = 0;
};

}  // namespace quorvi::app
