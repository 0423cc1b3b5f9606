// What the central store asks of the host's input injector.
#pragma once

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
};

}  // namespace quorvi::app
