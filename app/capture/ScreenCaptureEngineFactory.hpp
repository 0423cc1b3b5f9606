// Where the sharing manager gets its capture engines: the real ones over the X server, or the
// recording engines of the tests.
#pragma once

#include "app/capture/ScreenCaptureEngineApi.hpp"

#include <memory>
#include <string>

namespace quorvi::app {

class EncoderContextFactory;

class ScreenCaptureEngineFactory {
public:
    virtual ~ScreenCaptureEngineFactory() = default;
    // A new engine, not started; null when none can be made (no display).
    virtual std::unique_ptr<ScreenCaptureEngineApi> makeEngine() = 0;
};

// Engines over the X server `display` ($DISPLAY when empty): each with its own connection, window
// list and capture source; their encoders come from `encoders` (libavcodec when null), which
// outlives every engine.
class X11ScreenCaptureEngineFactory final : public ScreenCaptureEngineFactory {
public:
    explicit X11ScreenCaptureEngineFactory(std::string display = {}, EncoderContextFactory* encoders = nullptr);
    ~X11ScreenCaptureEngineFactory() override;
    std::unique_ptr<ScreenCaptureEngineApi> makeEngine() override;

private:
    std::string display_;
    std::unique_ptr<EncoderContextFactory> ownEncoders_;
    EncoderContextFactory* encoders_;
};

}  // namespace quorvi::app
