// What the sharing manager asks of one capture engine: a shared window's or a whole display's
// stream. Starts and stops answer through futures; every other operation is handed to the
// engine's capture queue and returns at once.
#pragma once

#include "app/capture/ClientStreamQualityConfig.hpp"
#include "app/capture/EncodedFrame.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/platform/Geometry.hpp"
#include "app/platform/WindowServer.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace quorvi::app {

// Why a start failed: "QuorviEncoder" (no encoder could be made) or "QuorviCapture" (the source
// refused to start).
struct CaptureStartError {
    std::string domain;
    int code = 0;
};
using CaptureStartResult = std::expected<void, CaptureStartError>;

struct CaptureEngineState;

class ScreenCaptureEngineApi {
public:
    using FrameSink = std::function<void(EncodedFrame)>;
    // Window id, then origin and size in points of the content inside the window's picture.
    using InsetSink = std::function<void(std::uint32_t, platform::Rect)>;

    virtual ~ScreenCaptureEngineApi() = default;

    // Set before the first start. Both sinks run on the engine's threads.
    virtual void setOnEncodedFrame(FrameSink sink) = 0;
    virtual void setOnContentInsetDetected(InsetSink sink) = 0;

    // Captures `window` at base frame rate `fps`; `treatAsFloatingPopover` absent: a popover when
    // its layer is above 0.
    virtual std::future<CaptureStartResult> startCapture(const platform::WindowInfo& window, std::int64_t fps,
                                                         double scaleFactor,
                                                         std::optional<bool> treatAsFloatingPopover) = 0;
    // Captures the display `display` (points) and stamps its frames with `windowID`.
    virtual std::future<CaptureStartResult> startDesktopCapture(const platform::Rect& display, std::uint32_t windowID,
                                                                std::int64_t fps, double scaleFactor,
                                                                bool excludeInputHUDs) = 0;
    // Stops the capture; nothing is encoded once the future is ready. Never fails.
    virtual std::future<void> stopCapture() = 0;

    // Whether the last start captures a floating popover (false before any start).
    virtual bool isFloatingPopover() const = 0;

    virtual void requestKeyframe() = 0;
    virtual void handleCongestion() = 0;
    virtual void setStreamPaused(bool paused) = 0;
    virtual void checkWindowSizeNow() = 0;
    virtual void updateWindowLogicalSize(double width, double height) = 0;
    virtual void setDynamicResolutionEnabled(bool enabled) = 0;
    virtual void setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) = 0;
    virtual void setClientQuality(const ClientStreamQualityConfig& request) = 0;
    virtual void setTargetFPS(std::int64_t fps) = 0;
    // Copies what the engine holds on its capture queue into `out`; false when it keeps no such
    // state (a recording engine).
    virtual bool copyState(CaptureEngineState& out) {
        (void)out;
        return false;
    }
};

}  // namespace quorvi::app
