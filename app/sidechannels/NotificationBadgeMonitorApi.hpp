// What the central store asks of the host's notification and badge watcher.
#pragma once

namespace quorvi::app {

class NotificationBadgeMonitorApi {
public:
    virtual ~NotificationBadgeMonitorApi() = default;
    virtual void setEnabled(bool enabled) = 0;
};

}  // namespace quorvi::app
