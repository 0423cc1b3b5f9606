// What the central store asks of the host's input injector.
#pragma once

namespace quorvi::app {

class InputInjectorApi {
public:
    virtual ~InputInjectorApi() = default;
    // Clicks that do not raise or focus the target window.
    virtual void setSilentMode(bool enabled) = 0;
    // The client's cursor follows the host's pointer shape.
    virtual void setHoverCursorSync(bool enabled) = 0;
};

}  // namespace quorvi::app
