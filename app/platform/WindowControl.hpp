// Requests to the window manager about other applications' windows: activate, raise, move and
// resize, minimise, full screen, close; and the questions that go with them.
#pragma once

#include "app/platform/Geometry.hpp"

#include <cstdint>
#include <optional>

namespace quorvi::app::platform {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Each request answers whether it was made (false: no such window, or no server). The window
    // manager carries it out in its own time.
    virtual bool activate(std::uint32_t window) = 0;
    // Un-minimises the window and puts it on top of its layer, without focus.
    virtual bool raise(std::uint32_t window) = 0;
    // `bounds`: the client area in points, root coordinates.
    virtual bool moveResize(std::uint32_t window, const Rect& bounds) = 0;
    virtual bool minimise(std::uint32_t window) = 0;
    virtual bool setFullScreen(std::uint32_t window, bool on) = 0;
    // Asks the window to close (its application may refuse).
    virtual bool close(std::uint32_t window) = 0;
    // False when the window's size hints fix its size (equal minimum and maximum), or it is gone.
    virtual bool isSizeSettable(std::uint32_t window) = 0;
    // The window manager's active window.
    virtual std::optional<std::uint32_t> focusedWindow() = 0;
};

}  // namespace quorvi::app::platform
