// Synthesized input as the display server takes it from us: keys named by keysym, pointer buttons,
// pointer motion and warps. The live keymap decides which key types a keysym; a keysym that no key
// carries is put on a spare key for as long as it is needed.
#pragma once

#include "app/platform/Geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace quorvi::app::platform {

class InputInjection {
public:
    virtual ~InputInjection() = default;
    // Presses or releases the key that carries `keysym` (on any level: the caller holds the
    // modifiers). A key pressed on a spare keycode keeps it until its release. False when the
    // event could not be made (no such key and no spare one, or no server).
    virtual bool key(std::uint32_t keysym, bool down) = 0;
    // Types each keysym as it is, whatever modifiers and Caps Lock are in force: the key of its
    // level with Shift for the second level, a spare key where the keymap has none.
    virtual bool type(std::span<const std::uint32_t> keysyms) = 0;
    // Pointer button 1 (left) to 7 (horizontal scroll) pressed or released.
    virtual bool button(std::uint8_t button, bool down) = 0;
    // Moves the pointer as input does (motion events), in root coordinates, points.
    virtual bool motion(const Point& to) = 0;
    // Moves the pointer without input (a warp).
    virtual bool warp(const Point& to) = 0;
    virtual std::optional<Point> pointer() = 0;
};

}  // namespace quorvi::app::platform
