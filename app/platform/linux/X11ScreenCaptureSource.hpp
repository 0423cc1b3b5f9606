// ScreenCaptureSource on X11: a capture thread with its own connection. A window is redirected by
// Composite (automatic, so the screen still shows it) and read from the pixmap the server names for
// it, renamed when the window is resized or mapped anew (of a window larger than the screen, the part
// windowCaptureExtent allows, where the window is on the screen); the screen is read from the root, with the
// configuration's excluded windows painted over by what lies below them (X11ExcludedWindows). DAMAGE
// tells when there is something new.
#pragma once

#include "app/platform/PictureDelivery.hpp"
#include "app/platform/ScreenCaptureSource.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvi::app::platform {

class XConnection;

class X11ScreenCaptureSource final : public ScreenCaptureSource {
public:
    // `display`: the X display ($DISPLAY when empty).
    explicit X11ScreenCaptureSource(std::string display = {});
    ~X11ScreenCaptureSource() override;

    bool start(const CaptureConfig& config, SerialQueue& queue, FrameHandler onFrame, ErrorHandler onError) override;
    void reconfigure(const CaptureConfig& config) override;
    Extent capturedWindowSize(Extent window) override;
    std::optional<Picture> screenshot(const CaptureConfig& config) override;
    // Keeps one buffer for the capture's next picture.
    void recycle(Picture picture) override;
    void stop() override;

    // The way the running capture reads pixels (absent before its first picture).
    std::optional<GrabPath> grabPath() const;


private:
    struct Shared;
    void run(std::shared_ptr<Shared> shared, int wakeFd);

    std::string display_;
    // For capturedWindowSize, opened on first use.
    std::mutex queryMutex_;
    std::unique_ptr<XConnection> query_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<PictureDelivery> delivery_;
    std::thread thread_;
    int wakeFd_ = -1;
};

}  // namespace quorvi::app::platform
