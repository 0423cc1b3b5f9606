// ScreenCaptureSource as a test drives it: records start, reconfigure, screenshot and stop; the test
// hands pictures (or an error) to the running capture, which delivers them on the caller's queue as
// the real one does (newest wins, nothing after stop). Without pictures handed in it stays idle.
#pragma once

#include "app/platform/PictureDelivery.hpp"
#include "app/platform/ScreenCaptureSource.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::platform {

class FakeScreenCaptureSource final : public ScreenCaptureSource {
public:
    ~FakeScreenCaptureSource() override;

    bool start(const CaptureConfig& config, SerialQueue& queue, FrameHandler onFrame, ErrorHandler onError) override;
    void reconfigure(const CaptureConfig& config) override;
    // Points are pixels here; the screen is as set (none at first: only the pixel bound applies).
    Extent capturedWindowSize(Extent window) override;
    std::optional<Picture> screenshot(const CaptureConfig& config) override;
    void recycle(Picture picture) override;
    void stop() override;

    // What start and screenshot answer.
    void setCapturable(bool capturable);
    void setScreenshot(std::optional<Picture> picture);
    void setScreen(std::optional<Extent> screen);
    // Hands a picture (or an error) to the running capture; nothing happens when none runs.
    void emit(Picture picture);
    void fail(CaptureError error);
    // "start 0x10", "reconfigure 0x10", "screenshot 0x10", "stop" (window ids of the configs).
    std::vector<std::string> calls() const;
    CaptureConfig config() const;
    // Where the buffers of the pictures handed back kept their bytes, in order.
    std::vector<const std::uint8_t*> recycledBuffers() const;

private:
    void record(const std::string& what, const CaptureConfig* config);
    std::shared_ptr<PictureDelivery> running() const;

    mutable std::mutex mutex_;
    bool capturable_ = true;
    std::optional<Picture> screenshot_;
    std::optional<Extent> screen_;
    CaptureConfig config_;
    std::vector<std::string> calls_;
    std::shared_ptr<PictureDelivery> delivery_;
    std::vector<const std::uint8_t*> recycled_;
};

}  // namespace quorvi::app::platform
