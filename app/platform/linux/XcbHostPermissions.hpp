// Host permissions read from the X server, through the display's permission probe: input needs
// XTEST; capture needs Composite, DAMAGE and a root grab that works. Under XWayland nothing is
// granted: the compositor keeps other clients' windows from X clients.
#pragma once

#include "app/platform/HostPermissions.hpp"
#include "app/platform/linux/X11Permissions.hpp"

#include <string>

namespace quorvi::app::platform {

class XcbHostPermissions final : public HostPermissions {
public:
    // `display` empty: $DISPLAY.
    explicit XcbHostPermissions(std::string display = {});
    bool accessibilityTrusted() override;
    // Capture in principle and capture now are one probe on X: it grabs from the root window.
    bool screenCapturePreflight() override;
    bool probeCaptureContent() override;
    std::optional<DisplayShortfall> displayShortfall() override;

private:
    X11Permissions probe_;
};

}  // namespace quorvi::app::platform
