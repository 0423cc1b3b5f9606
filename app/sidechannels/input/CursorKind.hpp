// The kind of cursor the client shows over its view of a window ("ibeam", "pointing_hand",
// "resize_lr", ... "arrow"), from the host cursor's name (cursor-font and CSS names alike; other
// names are arrows) or, for an unnamed cursor, its shape: a hot spot in the middle of an upright
// image is a text cursor of the application's own design.
#pragma once

#include "app/platform/CursorShape.hpp"

#include <optional>
#include <string>

namespace quorvi::app::input {

std::string classifyCursor(const std::optional<platform::CursorImage>& cursor);

}  // namespace quorvi::app::input
