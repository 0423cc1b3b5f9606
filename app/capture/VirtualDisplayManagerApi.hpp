// What the central store asks of the virtual display and the fitting of shared windows to mobile
// clients.
#pragma once

#include <cstdint>
#include <functional>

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
};

}  // namespace quorvi::app
