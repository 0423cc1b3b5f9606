// The host's watcher of its shared applications' notifications and launcher badges, for the
// client: the desktop's feed of both goes to a tracker on a queue of its own ("notif-monitor"),
// which polls the badges every 2 s and reports on that queue.
#pragma once

#include "app/platform/NotificationFeed.hpp"
#include "app/sidechannels/NotificationBadgeMonitorApi.hpp"
#include "app/sidechannels/notifications/HostNotificationTracker.hpp"
#include "app/support/SerialQueue.hpp"

#include <map>

namespace quorvi::app::notifications {

class NotificationBadgeMonitor final : public NotificationBadgeMonitorApi {
public:
    static constexpr Duration kFirstBadgePoll = std::chrono::milliseconds(500);
    static constexpr Duration kBadgePoll = std::chrono::seconds(2);
    // Another name of each running application (its window class), by id; called on the monitor's
    // queue whenever the watched applications change.
    using RunningNames = std::function<std::map<std::string, std::string>()>;

    // `feed` is started and stopped on the thread that calls start and stop (the main thread).
    NotificationBadgeMonitor(platform::NotificationFeed& feed, const SteadyClock& clock, RunningNames runningNames = {});
    ~NotificationBadgeMonitor() override;
    NotificationBadgeMonitor(const NotificationBadgeMonitor&) = delete;
    NotificationBadgeMonitor& operator=(const NotificationBadgeMonitor&) = delete;

    void setEnabled(bool enabled) override;
    // Assigned before start.
    void setOnNotification(HostNotificationTracker::NotificationHandler handler) override {
        onNotification_ = std::move(handler);
    }
    void setOnBadgeChanged(HostNotificationTracker::BadgeHandler handler) override { onBadgeChanged_ = std::move(handler); }
    void start() override;
    void stop() override;
    void updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps) override;

private:
    void scheduleBadgePoll(Duration delay);

    platform::NotificationFeed& feed_;
    const SteadyClock& clock_;
    RunningNames runningNames_;
    HostNotificationTracker::NotificationHandler onNotification_;
    HostNotificationTracker::BadgeHandler onBadgeChanged_;
    HostNotificationTracker tracker_;
    // Last: its work finishes before the members it uses go.
    SerialQueue queue_{"notif-monitor"};
};

}  // namespace quorvi::app::notifications
