// What the central store asks of the virtual display and the fitting of shared windows to mobile
// clients.
#pragma once

#include <cstdint>
#include "app/bridge/models/ControlEventMessage.hpp"

#include <functional>
#include <optional>

namespace quorvi::app {

class VirtualDisplayManagerApi {
public:
    virtual ~VirtualDisplayManagerApi() = default;
    // Creates the virtual display unless it exists; whether it exists afterwards.
    virtual bool ensureVirtualDisplay() = 0;
    // Calls `done` on the main thread with whether the display became usable within the time.
    virtual void ensureVirtualDisplayReady(double timeoutSeconds, std::function<void(bool ready)> done) = 0;
    virtual void destroyVirtualDisplay() = 0;
    // Takes the record of the windows moved onto the display (leaving it empty) and puts them,
    // and the windows of the known shared processes, back.
    virtual void restoreWindows() = 0;
    // The display's id, 0 while there is none.
    virtual std::uint32_t displayID() const = 0;
    // The display object itself exists.
    virtual bool hasVirtualDisplayObject() const = 0;
    // The display serves a phone or tablet client's viewport.
    virtual bool isMobileViewportActive() const = 0;
};

class MobileViewportCoordinatorApi {
public:
    virtual ~MobileViewportCoordinatorApi() = default;
    // Puts every fitted window back; with `destroyMobileVirtualDisplay` also removes the displays
    // made for mobile clients.
    virtual void restoreAll(bool destroyMobileVirtualDisplay) = 0;

    // What the current phone or tablet client asked for, as far as the host's own actions read it.
    struct SpecSummary {
        bool enabled = false;
        std::uint32_t disconnectGraceSecs = 0;
    };
    virtual std::optional<SpecSummary> activeSpec() const = 0;
    // Cancels the delayed restore after a client left, if one is pending.
    virtual void cancelDisconnectGraceRestore() = 0;
    // Restores the fitted windows `seconds` from now unless cancelled; `onRestored` runs on the
    // main thread after it.
    virtual void scheduleDisconnectGraceRestore(std::uint32_t seconds, bool keepDesktopVirtualDisplay,
                                                std::function<void()> onRestored) = 0;
    virtual void cancelSwitchRestore(std::uint32_t windowID) = 0;
    // Puts the window back from its fitted place and forgets it; false when it was not fitted.
    virtual bool restorePlacedWindow(std::uint32_t windowID) = 0;
    virtual void saveLedger() = 0;
    virtual void fitNewlyAdoptedWindowIfNeeded(std::uint32_t windowID) = 0;
    // A phone or tablet client's viewport request, as the event carries it.
    virtual void handleViewportRequest(const ControlEventMessage& event) = 0;
};

}  // namespace quorvi::app
