// Host permissions read from the X server: input needs XTEST; capture needs Composite and DAMAGE,
// and the probe reads one pixel of the root window. Under XWayland nothing is granted: the
// compositor keeps other clients' windows from X clients.
#pragma once

#include "app/platform/HostPermissions.hpp"

#include <string>

namespace quorvi::app::platform {

class XcbHostPermissions final : public HostPermissions {
public:
    // `display` empty: $DISPLAY.
    explicit XcbHostPermissions(std::string display = {});
    bool accessibilityTrusted() override;
    bool screenCapturePreflight() override;
    bool probeCaptureContent() override;

private:
    std::string display_;
};

}  // namespace quorvi::app::platform
