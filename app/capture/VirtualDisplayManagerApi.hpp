// What the central store asks of the virtual display and the fitting of shared windows to mobile
// clients.
#pragma once

namespace quorvi::app {

class VirtualDisplayManagerApi {
public:
    virtual ~VirtualDisplayManagerApi() = default;
    virtual void destroyVirtualDisplay() = 0;
    // Takes the record of the windows moved onto the display (leaving it empty) and puts them,
    // and the windows of the known shared processes, back.
    virtual void restoreWindows() = 0;
};

class MobileViewportCoordinatorApi {
public:
    virtual ~MobileViewportCoordinatorApi() = default;
    // Puts every fitted window back; with `destroyMobileVirtualDisplay` also removes the displays
    // made for mobile clients.
    virtual void restoreAll(bool destroyMobileVirtualDisplay) = 0;
};

}  // namespace quorvi::app
