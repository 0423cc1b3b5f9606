// What the host may do on this display: see the screen and drive input. None of the checks asks
// the user anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// What keeps a display from granting capture and input where the display server grants them by
// what it offers (X11), not the user in the system's settings.
struct DisplayShortfall {
    // The display does not answer.
    bool noDisplay = false;
    // A Wayland session's X server (XWayland): other applications' windows and input are out of
    // an X client's reach, whatever it offers.
    bool wayland = false;
    // Of "Composite", "DAMAGE" (capture) and "XTEST" (input), in that order.
    std::vector<std::string> missingExtensions{};
    // Capture's extensions are there, but the server refuses a read of the screen.
    bool captureRefused = false;

    bool operator==(const DisplayShortfall&) const = default;
};

class HostPermissions {
public:
    virtual ~HostPermissions() = default;
    // Input can be injected (the accessibility trust check of the design).
    virtual bool accessibilityTrusted() = 0;
    // Screen capture is possible in principle (the screen-capture pre-flight check).
    virtual bool screenCapturePreflight() = 0;
    // Screen content can actually be read now (the capture-content probe).
    virtual bool probeCaptureContent() = 0;
    // What the display lacks now (all empty when nothing) where the display server decides;
    // nothing where the user grants the permissions in the system's settings.
    virtual std::optional<DisplayShortfall> displayShortfall() { return std::nullopt; }
};

}  // namespace quorvi::app::platform
