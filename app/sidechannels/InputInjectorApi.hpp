// What the central store asks of the host's input injector.
#pragma once

#include "app/bridge/models/ControlEventMessage.hpp"

#include <cstdint>

namespace quorvi::app {

class InputInjectorApi {
public:
    virtual ~InputInjectorApi() = default;
    // Clicks that do not raise or focus the target window.
    virtual void setSilentMode(bool enabled) = 0;
    // The client's cursor follows the host's pointer shape.
    virtual void setHoverCursorSync(bool enabled) = 0;
    // The virtual display whose windows receive the input; 0 for none.
    virtual void setVirtualDisplayID(std::uint32_t displayID) = 0;
    // Input aimed only at the window fitted for a phone or tablet client (0 with false: none).
    virtual void setMobileViewportTarget(bool onlyMobileWindow, std::uint32_t targetWindowID) = 0;
    // One input event of the host's client. Any thread: the event is copied onto the injector's
    // own queue and the call returns at once.
    virtual void handleControlEvent(const ControlEventMessage& event) = 0;
};

}  // namespace quorvi::app
