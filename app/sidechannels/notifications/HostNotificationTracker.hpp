// What the host reports of its watched applications' notifications and launcher badges: each new
// banner once, each badge change, and a made-up "new message" when a badge grows with no banner of
// its application shortly before. Fed by the desktop's notification calls and launcher-entry
// signals, polled for badges; not thread-safe (the monitor runs it on its queue).
#pragma once

#include "app/sidechannels/notifications/BannerText.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::app::notifications {

class HostNotificationTracker {
public:
    // A badge that grows within this time after a banner of its application makes no notification.
    static constexpr Duration kBannerQuietTime = std::chrono::milliseconds(2500);

    using NotificationHandler = std::function<void(const std::string& bundleID, const std::string& title,
                                                   const std::string& subtitle, const std::string& body)>;
    using BadgeHandler = std::function<void(const std::string& bundleID, const std::string& badge)>;

    HostNotificationTracker(NotificationHandler onNotification, BadgeHandler onBadgeChanged);

    void setEnabled(bool enabled) { enabled_ = enabled; }
    // Begins anew: every watched application's badge is reported at the next poll, and only what
    // arrives from now on is seen.
    void start();
    void stop();
    bool isRunning() const { return running_; }
    // The applications (id, name) watched; `runningName` gives another name an application runs
    // under (its window class), or "".
    void updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps,
                           const std::function<std::string(const std::string&)>& runningName);

    // A desktop notification was sent.
    void notificationSent(const std::string& appName, const std::string& desktopEntry, const std::string& summary,
                          const std::string& body, SteadyTime now);
    // A launcher entry ("application://<id>.desktop") set its count.
    void launcherEntryUpdated(const std::string& appURI, std::int64_t count, bool countVisible);
    // Reports the badges that changed since the last poll.
    void pollBadges(SteadyTime now);

private:
    NotificationHandler onNotification_;
    BadgeHandler onBadgeChanged_;
    bool enabled_ = true;
    bool running_ = false;
    WatchedApps watched_;
    std::map<std::string, std::string> currentBadges_;
    std::map<std::string, std::string> lastBadges_;
    std::map<std::string, SteadyTime> lastBannerTimes_;
    BannerMemory banners_;
};

}  // namespace quorvi::app::notifications
