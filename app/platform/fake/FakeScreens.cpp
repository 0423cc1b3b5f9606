/*
 * Keeps the screen list given at construction and returns a copy on each query.
 */
#include "app/platform/fake/FakeScreens.hpp"

namespace quorvi::app::platform {

FakeScreens::FakeScreens(std::vector<ScreenInfo> screens) : screens_(std::move(screens)) {}

std::vector<ScreenInfo> FakeScreens::activeScreens() const { return screens_; }

}  // namespace quorvi::app::platform
