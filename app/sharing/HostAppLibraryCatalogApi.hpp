// What the central store asks of the host's application library: the list a client sees, and the
// actions a client may take on a listed application.
#pragma once

#include "app/bridge/models/AppListModels.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::app {

class HostAppLibraryCatalogApi {
public:
    virtual ~HostAppLibraryCatalogApi() = default;
    // The running applications (and, when asked, the installed ones) plus the full-desktop entry;
    // windows on the virtual display `virtualDisplayID` (0: none) count as shared.
    virtual std::vector<RemoteAppSummary> buildAppList(bool includeInstalled, std::uint32_t virtualDisplayID) = 0;
    virtual void openNewWindow(const std::string& bundleID, std::int32_t pid) = 0;
    // Closes the window; `fallbackPID`'s process is asked when the window cannot be found.
    virtual void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) = 0;
    virtual void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) = 0;
};

}  // namespace quorvi::app
