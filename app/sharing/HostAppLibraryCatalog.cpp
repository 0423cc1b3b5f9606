#include "app/sharing/HostAppLibraryCatalog.hpp"

#include "app/services/IconCompositor.hpp"

#include <algorithm>
#include <utility>

namespace quorvi::app {

namespace {

constexpr std::size_t kRecentLimit = 128;
constexpr const char* kFullDesktopKey = "__quorvi_full_desktop__";

}  // namespace

HostAppLibraryCatalog::HostAppLibraryCatalog(Dependencies deps) : deps_(std::move(deps)) {}

void HostAppLibraryCatalog::recordActivated(std::int32_t pid) {
    if (pid <= 0) return;
    std::erase(recentPIDs_, pid);
    recentPIDs_.insert(recentPIDs_.begin(), pid);
    if (recentPIDs_.size() > kRecentLimit) recentPIDs_.resize(kRecentLimit);
}

RemoteAppSummary HostAppLibraryCatalog::fullDesktopEntry() {
    RemoteAppSummary entry;
    entry.bundle_id = kFullDesktopKey;
    entry.name = "Full Desktop (" + deps_.hostName + ")";
    entry.window_count = 1;
    auto cached = iconCacheByBundleID_.find(kFullDesktopKey);
    if (cached == iconCacheByBundleID_.end() || cached->second.empty()) {
        std::string encoded = IconCompositor::encodeIconToBase64PNG(deps_.desktopImage, 128);
        if (!encoded.empty()) iconCacheByBundleID_[kFullDesktopKey] = encoded;
        entry.icon_png_b64 = std::move(encoded);
    } else {
        entry.icon_png_b64 = cached->second;
    }
    entry.english_name = "Full Desktop";
    entry.cannot_quit = true;
    return entry;
}

std::vector<RemoteAppSummary> HostAppLibraryCatalog::buildAppList(bool, std::uint32_t) {
    lastListed_ = {};
    return {fullDesktopEntry()};
}

void HostAppLibraryCatalog::openNewWindow(const std::string& bundleID, std::int32_t pid) {
    deps_.actions.openNewWindow(bundleID, pid);
}

void HostAppLibraryCatalog::closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) {
    deps_.actions.closeWindowSafely(windowID, fallbackPID);
}

void HostAppLibraryCatalog::quitApplication(const std::string& bundleID, std::int32_t pid, bool force) {
    deps_.actions.quitApplication(bundleID, pid, force);
}

}  // namespace quorvi::app
