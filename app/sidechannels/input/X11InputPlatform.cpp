/*
 * Opens two separate connections to one display and builds on them an object that owns both,
 * together with the window server, window control and input injection that use them. The factory
 * yields a platform only when both connections open, so a caller has to handle null, while the
 * object's own accessors can count on each part existing.
 */
#include "app/sidechannels/input/X11InputPlatform.hpp"

#include "app/platform/linux/X11InputInjection.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XcbHostPermissions.hpp"

namespace quorvi::app::input {

namespace {

class X11InputPlatform final : public InputPlatform {
public:
    X11InputPlatform(std::unique_ptr<platform::XConnection> windowsConn, std::unique_ptr<platform::XConnection> inputConn,
                     bool trusted, Timers& timers, Sleeper& sleeper)
        : windowsConn_(std::move(windowsConn)), inputConn_(std::move(inputConn)), trusted_(trusted),
          server_(*windowsConn_), control_(*windowsConn_), injection_(*inputConn_, timers, sleeper) {}

    // The stored answer alone is not enough: once the input connection dies this turns false,
    // though trusted_ keeps its value.
    bool accessibilityTrusted() override { return trusted_ && inputConn_->alive(); }
    platform::WindowServer& windows() override { return server_; }
    platform::WindowControl& control() override { return control_; }
    platform::InputInjection& injection() override { return injection_; }

private:
    // Declared before the three members built from them: members are constructed in this order and
    // destroyed in reverse, so the connections outlast their users.
    std::unique_ptr<platform::XConnection> windowsConn_, inputConn_;
    bool trusted_;
    platform::X11WindowServer server_;
    platform::X11WindowControl control_;
    platform::X11InputInjection injection_;
};

}  // namespace

std::unique_ptr<InputPlatform> makeX11InputPlatform(const std::string& display, Timers& timers, Sleeper& sleeper) {
    auto windowsConn = platform::XConnection::open(display);
    auto inputConn = platform::XConnection::open(display);
    if (!windowsConn || !inputConn) return nullptr;
    // The display decides once and for its whole life (XTEST, not XWayland).
    const bool trusted = platform::XcbHostPermissions(display).accessibilityTrusted();
    return std::make_unique<X11InputPlatform>(std::move(windowsConn), std::move(inputConn), trusted, timers, sleeper);
}

}  // namespace quorvi::app::input
