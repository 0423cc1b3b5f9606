/*
 * Returns copies of the scripted windows that pass the options, in the order they were set, and
 * counts each query.
 */
#include "app/platform/fake/FakeWindowServer.hpp"

namespace quorvi::app::platform {

std::vector<WindowInfo> FakeWindowServer::snapshot(const SnapshotOptions& options) {
    ++snapshots_;
    std::vector<WindowInfo> out;
    for (const auto& w : windows_) {
        if (options.onScreenOnly && !w.viewable) continue;
        if (options.excludeDesktopElements && w.type == WindowType::desktop) continue;
        // The options combine: asking for one window that is not viewable, with onScreenOnly set,
        // gives an empty list.
        if (options.onlyWindow && w.id != *options.onlyWindow) continue;
        out.push_back(w);
    }
    return out;
}

std::optional<QImage> FakeWindowServer::windowIcon(std::uint32_t windowID) {
    // Counted before the lookup, so a missing icon counts too.
    ++iconReads_;
    const auto it = icons_.find(windowID);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvi::app::platform
