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
};

class Screens {
public:
    virtual ~Screens() = default;
    // The active displays, in the display server's order; empty when there is none (or no display
    // server).
    virtual std::vector<ScreenInfo> activeScreens() const = 0;
};

}  // namespace quorvi::app::platform
