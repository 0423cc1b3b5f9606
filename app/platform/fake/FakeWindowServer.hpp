// A window list as a test scripts it: the snapshot it returns (options applied as the real one
// does), the desktops, and how many snapshots were asked for.
#pragma once

#include "app/platform/WindowServer.hpp"

#include <map>
#include <vector>

namespace quorvi::app::platform {

class FakeWindowServer final : public WindowServer {
public:
    std::vector<WindowInfo> snapshot(const SnapshotOptions& options = {}) override;
    std::optional<DesktopState> desktops() override { return desktops_; }
    std::optional<QImage> windowIcon(std::uint32_t windowID) override;

    // Front to back.
    void setWindows(std::vector<WindowInfo> windows) { windows_ = std::move(windows); }
    void setDesktops(std::optional<DesktopState> d) { desktops_ = d; }
    void setIcon(std::uint32_t windowID, QImage icon) { icons_[windowID] = std::move(icon); }
    int iconCount() const { return iconReads_; }
    int snapshotCount() const { return snapshots_; }

private:
    std::vector<WindowInfo> windows_;
    std::optional<DesktopState> desktops_;
    int snapshots_ = 0;
    std::map<std::uint32_t, QImage> icons_;
    int iconReads_ = 0;
};

}  // namespace quorvi::app::platform
