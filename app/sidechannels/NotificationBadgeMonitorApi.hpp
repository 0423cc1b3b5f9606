// What the central store asks of the host's notification and badge watcher.
#pragma once

#include <functional>
#include <string>

namespace quorvi::app {

class NotificationBadgeMonitorApi {
public:
    virtual ~NotificationBadgeMonitorApi() = default;
    virtual void setEnabled(bool enabled) = 0;
    // On the monitor's own queue.
    virtual void setOnNotification(std::function<void(const std::string& bundleID, const std::string& title,
                                                      const std::string& subtitle, const std::string& body)>
                                       handler) = 0;
    virtual void setOnBadgeChanged(
        std::function<void(const std::string& bundleID, const std::string& badgeText)> handler) = 0;
};

}  // namespace quorvi::app
