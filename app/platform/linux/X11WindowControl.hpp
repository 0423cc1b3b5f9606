// WindowControl by EWMH client messages to the root (source: a pager, 2) and ICCCM requests.
#pragma once

#include "app/platform/WindowControl.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <optional>

namespace quorvi::app::platform {

class X11WindowControl final : public WindowControl {
public:
    // Uses `conn` (which must outlive this object) on the caller's thread only.
    explicit X11WindowControl(XConnection& conn);

    bool activate(std::uint32_t window) override;
    bool raise(std::uint32_t window) override;
    bool moveResize(std::uint32_t window, const Rect& bounds) override;
    bool minimise(std::uint32_t window) override;
    bool setFullScreen(std::uint32_t window, bool on) override;
    bool close(std::uint32_t window) override;
    bool isSizeSettable(std::uint32_t window) override;
    std::optional<std::uint32_t> focusedWindow() override;

private:
    bool exists(std::uint32_t window);
    // A 32-bit CARDINAL property's first value.
    std::optional<std::uint32_t> cardinal(std::uint32_t window, const char* name);
    void sendToRoot(std::uint32_t window, const char* type, std::uint32_t d0, std::uint32_t d1 = 0,
                    std::uint32_t d2 = 0, std::uint32_t d3 = 0, std::uint32_t d4 = 0);
    XConnection& conn_;
};

}  // namespace quorvi::app::platform
