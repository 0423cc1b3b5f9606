// A capture engine that captures nothing: it records every call in order, answers its starts as
// its factory scripts them (at once or when the test says), and hands frames and inset reports
// the test makes to the sinks it was given. What it recorded stays readable after the engine is
// gone.
#pragma once

#include "app/capture/ScreenCaptureEngineApi.hpp"
#include "app/capture/ScreenCaptureEngineFactory.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

// What one fake engine did and was given; shared by the engine and its factory.
class FakeCaptureEngineRecord {
public:
    // Every call in order: "startCapture(<id>,fps=<n>,scale=<s>,popover=<0|1|auto>)",
    // "setStreamPaused(1)", "setNetworkTier(wan_relay,80)" and so on.
    std::vector<std::string> calls() const;
    // The calls whose text begins with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    bool destroyed() const;
    // Hands the test's frame or inset report to the engine's sinks (none: dropped), on the
    // caller's thread. False when the engine is gone or has no such sink.
    bool emitFrame(EncodedFrame frame);
    bool emitInset(std::uint32_t windowID, platform::Rect content);
    // Answers a held start (see FakeScreenCaptureEngineFactory::holdStarts); false when none waits.
    bool completeStart(CaptureStartResult result);

private:
    friend class FakeScreenCaptureEngine;
    void record(std::string call);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool destroyed_ = false;
    ScreenCaptureEngineApi::FrameSink frameSink_;
    ScreenCaptureEngineApi::InsetSink insetSink_;
    std::optional<std::promise<CaptureStartResult>> heldStart_;
};

class FakeScreenCaptureEngine final : public ScreenCaptureEngineApi {
public:
    // `result`: the answer of every start; absent: starts wait for the record's completeStart.
    FakeScreenCaptureEngine(std::shared_ptr<FakeCaptureEngineRecord> record, std::optional<CaptureStartResult> result);
    ~FakeScreenCaptureEngine() override;

    void setOnEncodedFrame(FrameSink sink) override;
    void setOnContentInsetDetected(InsetSink sink) override;
    std::future<CaptureStartResult> startCapture(const platform::WindowInfo& window, std::int64_t fps,
                                                 double scaleFactor, std::optional<bool> popover) override;
    std::future<CaptureStartResult> startDesktopCapture(const platform::Rect& display, std::uint32_t windowID,
                                                        std::int64_t fps, double scaleFactor,
                                                        bool excludeInputHUDs) override;
    std::future<void> stopCapture() override;
    bool isFloatingPopover() const override { return popover_; }
    void requestKeyframe() override;
    void handleCongestion() override;
    void setStreamPaused(bool paused) override;
    void checkWindowSizeNow() override;
    void updateWindowLogicalSize(double width, double height) override;
    void setDynamicResolutionEnabled(bool enabled) override;
    void setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) override;
    void setClientQuality(const ClientStreamQualityConfig& request) override;
    void setTargetFPS(std::int64_t fps) override;

private:
    std::future<CaptureStartResult> answerStart();

    std::shared_ptr<FakeCaptureEngineRecord> record_;
    std::optional<CaptureStartResult> result_;
    bool popover_ = false;
};

// Makes fake engines and keeps their records in the order made. Starts succeed at once unless
// scripted: each scripted answer serves the next engine made.
class FakeScreenCaptureEngineFactory final : public ScreenCaptureEngineFactory {
public:
    std::unique_ptr<ScreenCaptureEngineApi> makeEngine() override;

    // The next engine made answers its starts with `result`.
    void scriptStart(CaptureStartResult result);
    // The next engine made holds its starts until the test answers them through its record.
    void scriptHeldStart();
    // The next `makeEngine` answers null.
    void scriptNoEngine();

    std::vector<std::shared_ptr<FakeCaptureEngineRecord>> records() const;
    std::size_t made() const;

private:
    struct Script {
        bool noEngine = false;
        std::optional<CaptureStartResult> result;
    };
    mutable std::mutex mutex_;
    std::deque<Script> scripts_;
    std::vector<std::shared_ptr<FakeCaptureEngineRecord>> records_;
};

}  // namespace quorvi::app
