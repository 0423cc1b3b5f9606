// What the central store asks of the host's window capture: the settings every capture engine
// follows, and where shared windows are placed.
#pragma once

#include "app/bridge/models/AppListModels.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/capture/ClientStreamQualityConfig.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::app {

class VirtualDisplayManagerApi;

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

    // What the store wires to the manager's events. The frame callbacks run on the producer's
    // thread (the encoder's output, the host audio queue); the others on the main thread, except
    // the content inset, which runs on the caller's thread.
    using EncodedFrameHandler = std::function<void(std::uint8_t codec, std::uint8_t flags, std::uint32_t windowID,
                                                   std::uint64_t timestampUS, std::uint16_t width,
                                                   std::uint16_t height, std::span<const std::uint8_t> data)>;
    using EncodedAudioHandler =
        std::function<void(std::uint8_t codec, std::uint8_t flags, std::uint8_t channels, std::uint32_t sampleRate,
                           std::uint64_t timestampUS, std::span<const std::uint8_t> data)>;
    virtual void setOnEncodedFrame(EncodedFrameHandler handler) = 0;
    virtual void setOnEncodedAudio(EncodedAudioHandler handler) = 0;
    virtual void setOnTopologyChanged(std::function<void(const std::vector<WindowTopologyItem>& items)> handler) = 0;
    virtual void setOnStatus(std::function<void(const std::string& text)> handler) = 0;
    // The offset of the window's content inside its frame, in points.
    virtual void setOnWindowContentInset(
        std::function<void(std::uint32_t windowID, double insetX, double insetY)> handler) = 0;
    // The virtual display the manager places shared windows on.
    virtual void setVirtualDisplayManager(VirtualDisplayManagerApi* manager) = 0;
    // The window changed size: its engine follows the new size.
    virtual void notifyWindowResized(std::uint32_t windowID) = 0;
    virtual void requestKeyframe(std::uint32_t windowID) = 0;
    virtual void notifyWindowLeftClickReleased(std::uint32_t windowID, double relX, double relY, double windowWidth,
                                               double windowHeight) = 0;
    // The window the remote user last worked in, and a counter of interactions.
    virtual void setLastInteractedWindowID(std::uint32_t windowID) = 0;
    virtual std::uint64_t interactionSeq() const = 0;
    virtual void setInteractionSeq(std::uint64_t seq) = 0;
    // Re-reads the windows shortly after an interaction (new windows, closed ones).
    virtual void schedulePostInteractionSync() = 0;
    // A mobile client's request: whether one is in force, and the window it shows (0: none).
    virtual void onMobileViewportTargetReceived(bool enabled, std::uint32_t targetWindowID) = 0;
    // The limits the client asked for; the zero value means none.
    virtual void setClientQuality(const ClientStreamQualityConfig& quality) = 0;
    // The client reports congestion on a window's stream (0: every stream).
    virtual void handleCongestion(std::uint32_t windowID) = 0;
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
