// What the host may do on this display: capture the screen and inject input.
#pragma once

namespace quorvi::app::platform {

struct PermissionState {
    bool screenCapture = false;
    bool input = false;
    bool operator==(const PermissionState&) const = default;
};

class Permissions {
public:
    virtual ~Permissions() = default;
    // Probes the display now; nothing is cached.
    virtual PermissionState check() = 0;
};

}  // namespace quorvi::app::platform
