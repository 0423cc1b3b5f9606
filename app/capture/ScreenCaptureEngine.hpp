// One shared window, or one whole display, as a stream of encoded video frames: a screen capture
// source delivers pictures on the capture queue, where the engine drops, crops and encodes them
// (at most one picture waits: a slow encoder lowers the frame rate instead of adding delay), keeps
// the stream's size in step with the window, answers keyframe requests from the last picture, and
// lets the stream tuner shape rate and size. Starts and stops run on a second queue,
// "capture.control", a start first waiting for the stop before it.
//
// Work never outlives the engine: its destructor stops the capture, cancels its timers and drains
// both queues before anything they use is gone.
#pragma once

#include "app/capture/EncodedFrame.hpp"
#include "app/capture/PopoverFrames.hpp"
#include "app/capture/ScreenCaptureEngineApi.hpp"
#include "app/capture/StreamTuner.hpp"
#include "app/capture/VideoEncoder.hpp"
#include "app/platform/ScreenCaptureSource.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/support/SerialQueue.hpp"
#include "app/support/Timers.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

// What the engine holds on its capture queue, as a copy.
struct CaptureEngineState {
    bool streaming = false;
    bool paused = false;
    std::optional<platform::CaptureConfig> config;
    std::uint32_t targetWindowID = 0;
    int encodedWidth = 0;
    int encodedHeight = 0;
    int expectedCaptureWidth = 0;
    int expectedCaptureHeight = 0;
    bool isFloatingPopover = false;
    bool isNativeMenuPopover = false;
    std::optional<PixelRect> pixelCropRect;
    std::uint64_t encodedFrameCount = 0;
    std::vector<std::string> encoderCacheKeys;
    int activeEncoderWidth = 0;
    int activeEncoderHeight = 0;
    bool activeEncoderUsingHEVC = false;
    // The current encoder's bit rate (bit/s) and frame rate.
    std::int64_t activeEncoderBitRate = 0;
    std::int64_t activeEncoderFPS = 0;
    // Keyframes sent since the capture started.
    std::uint64_t keyframeCount = 0;
    int congestionLevel = 0;
    bool hasLastPicture = false;
    // Where the crop's reused buffer keeps its pixels (null without one).
    const std::uint8_t* cropBufferData = nullptr;
};

class ScreenCaptureEngine final : public ScreenCaptureEngineApi {
public:
    static constexpr std::uint32_t desktopWindowID = 0x7FFFFF00u;
    static constexpr Duration idleRefreshDelay = std::chrono::milliseconds(180);
    static constexpr Duration idleRefreshStep = std::chrono::milliseconds(16);
    static constexpr Duration keyframeStep = std::chrono::milliseconds(2);
    static constexpr Duration popoverKeyframeCheck = std::chrono::milliseconds(75);
    static constexpr Duration firstScreenshotDelay = std::chrono::milliseconds(140);
    static constexpr Duration secondScreenshotDelay = std::chrono::milliseconds(450);
    static constexpr int resizeDropFrames = 6;

    // `timers` run their callbacks on the capture queue (null: the engine's own timers over that
    // queue). Source, window server, factory and timers outlive the engine. `hostScale`: pixels
    // per point of the screen (1 on X).
    ScreenCaptureEngine(platform::ScreenCaptureSource& source, platform::WindowServer& windows,
                        EncoderContextFactory& factory, Timers* timers = nullptr, int encoderThreads = 0,
                        double hostScale = 1.0);
    ~ScreenCaptureEngine() override;
    ScreenCaptureEngine(const ScreenCaptureEngine&) = delete;
    ScreenCaptureEngine& operator=(const ScreenCaptureEngine&) = delete;

    // Set before the first start. The frame sink runs on the capture queue, the inset sink too.
    void setOnEncodedFrame(FrameSink sink) override;
    void setOnContentInsetDetected(InsetSink sink) override;

    // Captures `window` at base frame rate `fps`; `treatAsFloatingPopover` absent: a popover when
    // its layer is above 0 (a native menu above 99).
    std::future<CaptureStartResult> startCapture(const platform::WindowInfo& window, std::int64_t fps,
                                                 double scaleFactor, std::optional<bool> treatAsFloatingPopover) override;
    // Captures the display `display` (points) and stamps its frames with `windowID`; the
    // input-method overlays on screen are left out when `excludeInputHUDs` is set.
    std::future<CaptureStartResult> startDesktopCapture(const platform::Rect& display, std::uint32_t windowID,
                                                        std::int64_t fps, double scaleFactor,
                                                        bool excludeInputHUDs) override;
    // Stops the capture and forgets the stream; nothing is encoded once the future is ready.
    std::future<void> stopCapture() override;
    // The popover treatment of the last start asked for (any thread).
    bool isFloatingPopover() const override { return startedAsPopover_.load(std::memory_order_relaxed); }

    void requestKeyframe() override;
    void handleCongestion() override;
    void setStreamPaused(bool paused) override;
    void checkWindowSizeNow() override;
    void updateWindowLogicalSize(double width, double height) override;
    void setDynamicResolutionEnabled(bool enabled) override;
    void setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) override;
    void setClientQuality(const ClientStreamQualityConfig& request) override;
    void setTargetFPS(std::int64_t fps) override;

    // A copy of the engine's state, read on the capture queue.
    CaptureEngineState state();
    bool copyState(CaptureEngineState& out) override {
        out = state();
        return true;
    }
    SerialQueue& captureQueue() { return captureQueue_; }

private:
    struct StartRequest {
        bool desktop = false;
        std::uint32_t windowID = 0;
        platform::Rect bounds;
        std::int64_t fps = 45;
        double scaleFactor = 1;
        bool popover = false;
        bool nativeMenu = false;
        bool excludeInputHUDs = false;
    };

    // What the stream tuner asks of the engine, on the capture queue.
    class TunerLink final : public StreamTunerEngine {
    public:
        explicit TunerLink(ScreenCaptureEngine& engine) : engine_(engine) {}
        void retune() override { engine_.retune(); }
        void redimension(bool force) override { engine_.redimension(force); }
        void applyFrameInterval() override { engine_.applyFrameInterval(); }
        void requestKeyframe() override { engine_.requestKeyframeOnQueue(); }

    private:
        ScreenCaptureEngine& engine_;
    };

    void retune();
    void redimension(bool force);
    void applyFrameInterval();

    std::future<CaptureStartResult> queueStart(StartRequest request);
    void stopNow();
    CaptureStartResult startOnQueue(const StartRequest& request);
    void cleanUpOnQueue();
    void encodeCaptured(platform::Picture picture, bool ignoreIdleStatus);
    bool popoverSteps(const platform::Picture& picture);
    void detectAndTrimTransparentShadowMargin(const platform::Picture& picture);
    void idleRefresh();
    void requestKeyframeOnQueue();
    void screenshotFallback(std::uint64_t generation, bool first);
    bool encodeScreenshot();
    // A size the manager or the window list gives, cut to what the capture shows of the window.
    void handleWindowSize(double width, double height);
    void handleDetectedWindowLogicalSize(double width, double height, bool forceReconfigure);
    void checkWindowSizeOnQueue();
    void setAdvertisedSize(double width, double height);
    void encodeLast(Duration step, bool keyframe);
    const platform::Picture& lastPicture() const { return lastIsCrop_ ? cropBuffer_ : lastPicture_; }
    void post(std::function<void()> work);

    platform::ScreenCaptureSource& source_;
    platform::WindowServer& windows_;
    std::unique_ptr<Timers> ownTimers_;
    Timers* timers_;
    double hostScale_;
    FrameSink onEncodedFrame_;
    InsetSink onContentInsetDetected_;
    std::atomic<bool> startedAsPopover_{false};

    // Capture queue only.
    VideoEncoder encoder_;
    TunerLink tunerLink_{*this};
    StreamTuner tuner_;
    bool streaming_ = false;
    std::uint64_t generation_ = 0;
    std::optional<platform::CaptureConfig> config_;
    std::uint32_t targetWindowID_ = 0;
    int encodedWidth_ = 0;
    int encodedHeight_ = 0;
    bool forceNextKeyframe_ = true;
    double lastTrackedWidth_ = 0;
    double lastTrackedHeight_ = 0;
    bool isDisplayCapture_ = false;
    bool isFloatingPopover_ = false;
    bool isNativeMenuPopover_ = false;
    bool hasDetectedAlphaTrim_ = false;
    double captureScaleFactor_ = 1;
    std::optional<PixelRect> pixelCropRect_;
    platform::Picture cropBuffer_;
    platform::Picture lastPicture_;
    bool hasLastPicture_ = false;
    bool lastIsCrop_ = false;
    std::uint64_t encodedFrameCount_ = 0;
    std::uint64_t keyframeCount_ = 0;
    int resizeDropBudget_ = 0;
    int expectedCaptureWidth_ = 0;
    int expectedCaptureHeight_ = 0;
    bool paused_ = false;
    TimerHandle idleRefine_;
    TimerHandle popoverCheck_;
    TimerHandle screenshotFallback_;

    // Last: destroyed (and drained) first, while everything their work uses still exists.
    SerialQueue captureQueue_{"capture"};
    SerialQueue controlQueue_{"capture.control"};
};

}  // namespace quorvi::app
