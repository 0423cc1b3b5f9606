// The displays that are active now, in the global display space (top-left origin).
#pragma once

#include <cstdint>
#include <vector>

namespace quorvi::app::platform {

struct ScreenInfo {
    std::uint32_t id = 0;
    bool main = false;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // The part not covered by panels and docks (the current desktop's _NET_WORKAREA within the
    // display); the whole display when the window manager publishes none.
    double workX = 0;
    double workY = 0;
    double workWidth = 0;
    double workHeight = 0;
};

class Screens {
public:
    virtual ~Screens() = default;
    // The active displays, in the display server's order; empty when there is none (or no display
    // server).
    virtual std::vector<ScreenInfo> activeScreens() const = 0;
};

}  // namespace quorvi::app::platform
