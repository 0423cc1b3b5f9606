// What the central store asks of the host's window capture: the settings every capture engine
// follows, and where shared windows are placed.
#pragma once

#include "app/capture/StreamNetworkTier.hpp"
#include "app/capture/ClientStreamQualityConfig.hpp"

#include <string>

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

    // The limits the client asked for; the zero value means none.
    virtual void setClientQuality(const ClientStreamQualityConfig& quality) = 0;
    // The client reports congestion on a window's stream (0: every stream).
    virtual void handleCongestion(std::uint32_t windowID) = 0;
    virtual void requestKeyframe(std::uint32_t windowID) = 0;
    virtual void requestAllKeyframes() = 0;
    // Brings the window (or the application's front window for 0) forward and shares it.
    virtual void focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) = 0;
    // Shares every window of the application.
    virtual void addSharedApp(const std::string& bundleID) = 0;
    virtual void stopWindow(std::uint32_t windowID) = 0;
    // Every capture engine, the full-desktop share and host audio stop.
    virtual void stopAll() = 0;
};

}  // namespace quorvi::app
