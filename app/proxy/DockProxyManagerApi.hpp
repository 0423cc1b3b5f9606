// What the central store asks of the dock-proxy processes' manager.
#pragma once

#include <string>

namespace quorvi::app {

class DockProxyManagerApi {
public:
    virtual ~DockProxyManagerApi() = default;
    // Ends every proxy process.
    virtual void terminateAll() = 0;
    // Keeps the badge as the app key's latest (a proxy started later shows it) and sends it to
    // that app key's proxy, if one runs.
    virtual void updateBadge(const std::string& appKey, const std::string& badgeText) = 0;
};

}  // namespace quorvi::app
