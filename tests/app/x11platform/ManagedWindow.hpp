// A client window as the window server's snapshot reports it, for the X11 platform tests.
#pragma once

#include "app/platform/linux/X11WindowServer.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <optional>

namespace quorvi::app::xtest {

// The window in one snapshot, if it is there.
inline std::optional<platform::WindowInfo> findWindow(platform::X11WindowServer& server, std::uint32_t id,
                                                      const platform::SnapshotOptions& options = {}) {
    for (auto& w : server.snapshot(options))
        if (w.id == id) return w;
    return std::nullopt;
}

// The window once the window manager has taken it on: a newly mapped client is in no snapshot
// until then, its map request waits for the manager.
inline std::optional<platform::WindowInfo> managedWindow(platform::X11WindowServer& server, std::uint32_t id) {
    std::optional<platform::WindowInfo> w;
    waitFor([&] { return (w = findWindow(server, id)).has_value(); });
    return w;
}

}  // namespace quorvi::app::xtest
