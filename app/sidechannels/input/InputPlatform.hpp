// What the input injector drives, made on its own queue and used there only: the window list and
// window requests, synthesized input, and whether the display lets us inject at all.
#pragma once

#include "app/platform/InputInjection.hpp"
#include "app/platform/WindowControl.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/support/Sleeper.hpp"
#include "app/support/Timers.hpp"

#include <functional>
#include <memory>

namespace quorvi::app::input {

class InputPlatform {
public:
    virtual ~InputPlatform() = default;
    // Input may be injected (the accessibility trust of the design).
    virtual bool accessibilityTrusted() = 0;
    virtual platform::WindowServer& windows() = 0;
    virtual platform::WindowControl& control() = 0;
    virtual platform::InputInjection& injection() = 0;
};

// Runs once on the injector's queue; `timers` run their work there too.
using InputPlatformFactory = std::function<std::unique_ptr<InputPlatform>(Timers& timers, Sleeper& sleeper)>;

}  // namespace quorvi::app::input
