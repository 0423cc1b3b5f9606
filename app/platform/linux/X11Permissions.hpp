// The permission probe on X11: screen capture needs Composite, DAMAGE and a root grab that works
// (MIT-SHM is optional: capture falls back to GetImage); input needs XTEST. Under XWayland neither
// works for other applications' windows, so both are missing there.
#pragma once

#include "app/platform/HostPermissions.hpp"
#include "app/platform/Permissions.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <string>

namespace quorvi::app::platform {

class X11Permissions final : public Permissions {
public:
    // `display`: the X display to probe ($DISPLAY when empty), over a connection of its own.
    explicit X11Permissions(std::string display = {});
    PermissionState check() override;
    // What the display lacks for capture and input, probed now.
    DisplayShortfall shortfall();

private:
    std::string display_;
};

// The decision from what the probe found.
PermissionState decidePermissions(const XExtensions& extensions, const std::string& vendor, bool rootGrabWorks);
// What is missing, from the same findings.
DisplayShortfall shortfallOf(const XExtensions& extensions, const std::string& vendor, bool rootGrabWorks);

}  // namespace quorvi::app::platform
