// What the central store asks of the host's notification and badge watcher.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvi::app {

class NotificationBadgeMonitorApi {
public:
    virtual ~NotificationBadgeMonitorApi() = default;
    virtual void setEnabled(bool enabled) = 0;
    // Watching while a client is connected.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The applications (bundle id, name) whose notifications and badges the client receives.
    virtual void updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps) = 0;
};

}  // namespace quorvi::app
