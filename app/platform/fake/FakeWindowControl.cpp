/*
 * Formats window requests into log lines and answers false for windows marked as gone, logging the
 * request either way.
 */
#include "app/platform/fake/FakeWindowControl.hpp"

#include <cstdio>

namespace quorvi::app::platform {

bool FakeWindowControl::record(const std::string& what, std::uint32_t window) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window);
    calls_.push_back(what + " " + id);
    return !gone_.contains(window);
}

bool FakeWindowControl::moveResize(std::uint32_t window, const Rect& b) {
    char text[96];
    // Window 0x10 at 0,0 and 800 by 600 logs "moveResize 0x10 0,0 800x600".
    std::snprintf(text, sizeof text, "moveResize 0x%x %g,%g %gx%g", window, b.x, b.y, b.width, b.height);
    calls_.push_back(text);
    return !gone_.contains(window);
}

}  // namespace quorvi::app::platform
