// The injector's platform on X11: connections of its own to the display, the window list and
// window requests over one, XTEST, the keymap and the cursor over another (a cursor asked for after
// a motion is the one the motion put there), the drag's selection over a third.
#pragma once

#include "app/sidechannels/input/InputPlatform.hpp"

#include <string>

namespace quorvi::app::input {

// `display` empty: $DISPLAY. Absent when the display does not answer.
std::unique_ptr<InputPlatform> makeX11InputPlatform(const std::string& display, Timers& timers, Sleeper& sleeper);

}  // namespace quorvi::app::input
