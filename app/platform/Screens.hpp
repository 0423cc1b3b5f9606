// The displays that are active now, in the global display space (top-left origin).
#pragma once

#include "app/platform/Geometry.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::app::platform {

struct ScreenInfo {
    // The monitor's first output; for one without outputs (one we set up), its name's atom.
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
    // The monitor's name ("DP-1", or the name given to one without outputs).
    std::string name{};
};

// The name of the monitor the host adds beside the physical ones.
inline constexpr const char* kVirtualDisplayName = "Quorvi Virtual Display";

// The bounds of the displays but the virtual one (of id `virtualDisplayID`, or of its name).
inline std::vector<Rect> physicalDisplayBounds(const std::vector<ScreenInfo>& screens, std::uint32_t virtualDisplayID) {
    std::vector<Rect> out;
    for (const ScreenInfo& s : screens)
        if ((virtualDisplayID == 0 || s.id != virtualDisplayID) && s.name != kVirtualDisplayName)
            out.push_back(Rect{s.x, s.y, s.width, s.height});
    return out;
}

class Screens {
public:
    virtual ~Screens() = default;
    // The active displays, in the display server's order; empty when there is none (or no display
    // server).
    virtual std::vector<ScreenInfo> activeScreens() const = 0;
};

}  // namespace quorvi::app::platform
