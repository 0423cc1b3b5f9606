// What the host may do on this display: see the screen and drive input. None of the checks asks
// the user anything.
#pragma once

namespace quorvi::app::platform {

class HostPermissions {
public:
    virtual ~HostPermissions() = default;
    // Input can be injected (the accessibility trust check of the design).
    virtual bool accessibilityTrusted() = 0;
    // Screen capture is possible in principle (the screen-capture pre-flight check).
    virtual bool screenCapturePreflight() = 0;
    // Screen content can actually be read now (the capture-content probe).
    virtual bool probeCaptureContent() = 0;
};

}  // namespace quorvi::app::platform
