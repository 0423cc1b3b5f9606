// The injector's platform on X11: connections of its own to the display, the window list and
// window requests over one, XTEST and the keymap over another.
#pragma once

#include "app/sidechannels/input/InputPlatform.hpp"

#include <string>

namespace quorvi::app::input {

// `display` empty: $DISPLAY. Absent when the display does not answer.
std::unique_ptr<InputPlatform> makeX11InputPlatform(const std::string& display, Timers& timers, Sleeper& sleeper);

}  // namespace quorvi::app::input
