// What the central store asks of the host's input injector.
#pragma once

#include "app/bridge/models/ControlEventMessage.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    // The offset of the window's content inside its frame, for pointer positions.
    virtual void setContentInset(std::uint32_t windowID, double insetX, double insetY) = 0;
    // On the input queue: brings the window to the front and posts the paste chord to it. `done`
    // runs on the input queue with whether the chord was posted.
    virtual void pasteDroppedFiles(std::uint32_t windowID, const std::vector<std::string>& files,
                                   std::function<void(bool injected)> done) = 0;

    // The windows the client was shown (each forwarded topology's ids; the desktop's 0x7FFFFF00
    // only while it is shared); input and pastes for any other window are dropped. Empty: none.
    virtual void setAuthorizedWindows(std::vector<std::uint32_t> windowIDs) = 0;

    // Events the store wires. They run on the input queue unless said otherwise.
    virtual void setOnBeforeCloseWindow(std::function<void(std::uint32_t windowID)> handler) = 0;
    virtual void setOnDebugLog(std::function<void(const std::string& text)> handler) = 0;
    // On the main thread.
    virtual void setOnCursorKindChanged(std::function<void(const std::string& kind)> handler) = 0;
    virtual void setOnWindowResized(std::function<void(std::uint32_t windowID)> handler) = 0;
    virtual void setOnNormalWindowInteracted(std::function<void(std::uint32_t windowID)> handler) = 0;
    virtual void setOnWindowLeftClickReleased(
        std::function<void(std::uint32_t windowID, double relX, double relY, double windowWidth, double windowHeight)>
            handler) = 0;
    virtual void setOnDragOutFilesDetected(std::function<void(const std::vector<std::string>& files)> handler) = 0;
    // Input aimed only at the window fitted for a phone or tablet client (0 with false: none).
    virtual void setMobileViewportTarget(bool onlyMobileWindow, std::uint32_t targetWindowID) = 0;
    // One input event of the host's client. Any thread: the event is copied onto the injector's
    // own queue and the call returns at once.
    virtual void handleControlEvent(const ControlEventMessage& event) = 0;
};

}  // namespace quorvi::app
