// The input-method and cursor overlays a display capture leaves out of its picture.
#pragma once

#include "app/platform/WindowServer.hpp"

#include <cstdint>
#include <vector>

namespace quorvi::app {

// True for an overlay by its application id (lower-cased: contains "cursoruiviewservice" or
// ".inputmethod.", or is "com.apple.textinputswitcher" or "com.apple.textinputmenuagent") or by
// its WM_CLASS (lower-cased: begins with "ibus" or "fcitx").
bool isInputMethodWindow(const platform::WindowInfo& window);

// The ids of the overlays in `windows`.
std::vector<std::uint32_t> inputMethodWindowIDs(const std::vector<platform::WindowInfo>& windows);

}  // namespace quorvi::app
