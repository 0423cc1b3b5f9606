/*
 * Makes capture engines for an X display, each bundled with the connection, window list and
 * capture source it works through. The factory opens a connection first and gives up when that
 * fails; otherwise it hands the connection to a wrapper that forwards each call unchanged to a
 * ScreenCaptureEngine. The engines of one factory are all handed the same encoder factory, so that
 * object has to outlive them.
 */
#include "app/capture/ScreenCaptureEngineFactory.hpp"

#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/ScreenCaptureEngine.hpp"
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"

namespace quorvi::app {
namespace {

// An engine with what it captures through: its connection and window list (used on the engine's
// queues) and its capture source.
class X11CaptureEngine final : public ScreenCaptureEngineApi {
public:
    // `conn` must not be null, as it is dereferenced here to make the window list. The source is
    // given the display name, not this connection.
    X11CaptureEngine(std::unique_ptr<platform::XConnection> conn, const std::string& display,
                     EncoderContextFactory& encoders)
        : conn_(std::move(conn)), windows_(*conn_), source_(display), engine_(source_, windows_, encoders) {}

    void setOnEncodedFrame(FrameSink sink) override { engine_.setOnEncodedFrame(std::move(sink)); }
    void setOnContentInsetDetected(InsetSink sink) override { engine_.setOnContentInsetDetected(std::move(sink)); }
    std::future<CaptureStartResult> startCapture(const platform::WindowInfo& window, std::int64_t fps,
                                                 double scaleFactor, std::optional<bool> popover) override {
        return engine_.startCapture(window, fps, scaleFactor, popover);
    }
    std::future<CaptureStartResult> startDesktopCapture(const platform::Rect& display, std::uint32_t windowID,
                                                        std::int64_t fps, double scaleFactor,
                                                        bool excludeInputHUDs) override {
        return engine_.startDesktopCapture(display, windowID, fps, scaleFactor, excludeInputHUDs);
    }
    std::future<void> stopCapture() override { return engine_.stopCapture(); }
    bool isFloatingPopover() const override { return engine_.isFloatingPopover(); }
    void requestKeyframe() override { engine_.requestKeyframe(); }
    void handleCongestion() override { engine_.handleCongestion(); }
    void setStreamPaused(bool paused) override { engine_.setStreamPaused(paused); }
    void checkWindowSizeNow() override { engine_.checkWindowSizeNow(); }
    void updateWindowLogicalSize(double width, double height) override {
        engine_.updateWindowLogicalSize(width, height);
    }
    void setDynamicResolutionEnabled(bool enabled) override { engine_.setDynamicResolutionEnabled(enabled); }
    void setNetworkTier(StreamNetworkTier tier, std::int64_t rttMs) override { engine_.setNetworkTier(tier, rttMs); }
    void setClientQuality(const ClientStreamQualityConfig& request) override { engine_.setClientQuality(request); }
    void setTargetFPS(std::int64_t fps) override { engine_.setTargetFPS(fps); }
    bool copyState(CaptureEngineState& out) override { return engine_.copyState(out); }

private:
    // Members are built in this order and destroyed in reverse: the connection before the window
    // list made from it, and all three before the engine that is given the source and the list.
    // Reordering them would hand out objects not yet built.
    std::unique_ptr<platform::XConnection> conn_;
    platform::X11WindowServer windows_;
    platform::X11ScreenCaptureSource source_;
    ScreenCaptureEngine engine_;  // last: gone first
};

}  // namespace

X11ScreenCaptureEngineFactory::X11ScreenCaptureEngineFactory(std::string display, EncoderContextFactory* encoders)
    : display_(std::move(display)) {
    // `encoders_` points either at the caller's factory or at the one made and owned here. In the
    // second case the engines depend on this object staying alive.
    if (encoders == nullptr) {
        ownEncoders_ = std::make_unique<LibavEncoderFactory>();
        encoders = ownEncoders_.get();
    }
    encoders_ = encoders;
}

// Defined here because the header only forward-declares EncoderContextFactory, and the unique_ptr
// needs the complete type to delete it.
X11ScreenCaptureEngineFactory::~X11ScreenCaptureEngineFactory() = default;

std::unique_ptr<ScreenCaptureEngineApi> X11ScreenCaptureEngineFactory::makeEngine() {
    auto conn = platform::XConnection::open(display_);
    if (!conn) return nullptr;
    return std::make_unique<X11CaptureEngine>(std::move(conn), display_, *encoders_);
}

}  // namespace quorvi::app
