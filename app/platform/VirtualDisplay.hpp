// A display of the host's own beside the physical ones, where shared windows can go: on X11 a
// RandR monitor right of the physical monitors, the root grown to hold it.
#pragma once

#include "app/platform/Geometry.hpp"

#include <cstdint>
#include <optional>

namespace quorvi::app::platform {

class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;
    // Sets the display up (once; a second call finds it); its id, or nothing when the server
    // cannot make room for it (a screen of fixed size).
    virtual std::optional<std::uint32_t> create() = 0;
    // The display's id, the same whenever it is set up (and for one a previous run left).
    virtual std::uint32_t id() const = 0;
    // The server lists the display at its full size.
    virtual bool ready() = 0;
    // Where the display is; nothing while there is none.
    virtual std::optional<Rect> bounds() = 0;
    // Removes the display (also one a previous run left) and shrinks the root back to the
    // physical monitors; whether there was one.
    virtual bool destroy() = 0;
};

}  // namespace quorvi::app::platform
