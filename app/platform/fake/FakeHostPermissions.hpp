// Host permissions as the test sets them; the probe's calls are counted.
#pragma once

#include "app/platform/HostPermissions.hpp"

namespace quorvi::app::platform {

class FakeHostPermissions final : public HostPermissions {
public:
    bool accessibilityTrusted() override { return accessibility; }
    bool screenCapturePreflight() override { return preflight; }
    bool probeCaptureContent() override {
        ++probes;
        return probeSucceeds;
    }
    std::optional<DisplayShortfall> displayShortfall() override { return shortfall; }

    bool accessibility = false;
    bool preflight = false;
    bool probeSucceeds = false;
    int probes = 0;
    // Set: a display that decides, lacking this.
    std::optional<DisplayShortfall> shortfall;
};

}  // namespace quorvi::app::platform
