// A fixed list of displays, as a test sets it.
#pragma once

#include "app/platform/Screens.hpp"

#include <vector>

namespace quorvi::app::platform {

class FakeScreens final : public Screens {
public:
    explicit FakeScreens(std::vector<ScreenInfo> screens = {});

    std::vector<ScreenInfo> activeScreens() const override;

private:
    std::vector<ScreenInfo> screens_;
};

}  // namespace quorvi::app::platform
