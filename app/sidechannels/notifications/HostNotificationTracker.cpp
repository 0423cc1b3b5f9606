/*
 * Decides which notifications and badge changes of the watched applications reach the two
 * handlers. Notifications are passed on as they arrive, while launcher signals only store the
 * latest badge, which a later poll compares with the one last reported. The two paths meet in the
 * time of each application's last banner, which keeps a growing badge from announcing the same
 * message twice. Nothing is taken in before start.
 */
#include "app/sidechannels/notifications/HostNotificationTracker.hpp"

#include "app/l10n/L10n.hpp"

#include <algorithm>

namespace quorvi::app::notifications {

HostNotificationTracker::HostNotificationTracker(NotificationHandler onNotification, BadgeHandler onBadgeChanged)
    : onNotification_(std::move(onNotification)), onBadgeChanged_(std::move(onBadgeChanged)) {}

void HostNotificationTracker::start() {
    // A second start while running keeps the badges and banners already known.
    if (running_) return;
    running_ = true;
    currentBadges_.clear();
    lastBadges_.clear();
    banners_.clear();
}

void HostNotificationTracker::stop() {
    running_ = false;
    currentBadges_.clear();
    lastBadges_.clear();
    banners_.clear();
}

void HostNotificationTracker::updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps,
                                                const std::function<std::string(const std::string&)>& runningName) {
    WatchedApps watched;
    for (const auto& [id, name] : apps) {
        // An entry without an id is skipped, but one without names stays watched and can still be
        // matched by its id.
        if (id.empty()) continue;
        std::vector<std::string> names;
        if (!name.empty()) names.push_back(name);
        if (runningName) {
            const std::string other = runningName(id);
            if (!other.empty() && std::ranges::find(names, other) == names.end()) names.push_back(other);
        }
        watched[id] = std::move(names);
    }
    watched_ = std::move(watched);
}

void HostNotificationTracker::notificationSent(const std::string& appName, const std::string& desktopEntry,
                                               const std::string& summary, const std::string& body, SteadyTime now) {
    if (!running_ || !enabled_ || watched_.empty()) return;
    const auto banner = bannerFromNotification(watched_, appName, desktopEntry, summary, body);
    // noteSeen also records the banner, so it runs only for watched senders. A repeat stops here
    // and leaves the last banner time as it was.
    if (!banner || !banners_.noteSeen(*banner, now)) return;
    lastBannerTimes_[banner->bundleID] = now;
    if (onNotification_) onNotification_(banner->bundleID, banner->fields.title, banner->fields.subtitle, banner->fields.body);
}

void HostNotificationTracker::launcherEntryUpdated(const std::string& appURI, std::int64_t count, bool countVisible) {
    if (!running_) return;
    constexpr std::string_view kScheme = "application://", kSuffix = ".desktop";
    if (!appURI.starts_with(kScheme) || !appURI.ends_with(kSuffix) || appURI.size() <= kScheme.size() + kSuffix.size())
        return;
    const std::string id = appURI.substr(kScheme.size(), appURI.size() - kScheme.size() - kSuffix.size());
    // Kept for unwatched applications as well, so the badge is there if one is watched later. A
    // hidden count is stored as empty, a visible zero as "0".
    currentBadges_[id] = countVisible ? std::to_string(count) : std::string();
}

void HostNotificationTracker::pollBadges(SteadyTime now) {
    // While disabled, lastBadges_ stays as it was, so a change made meanwhile is reported at the
    // first poll after enabling.
    if (!running_ || !enabled_ || watched_.empty()) return;
    for (const auto& [id, names] : watched_) {
        const auto found = currentBadges_.find(id);
        const std::string current = found == currentBadges_.end() ? std::string() : found->second;
        const auto previous = lastBadges_.find(id);
        if (previous != lastBadges_.end() && previous->second == current) continue;
        // The first poll of an application has nothing to compare with: its badge is reported,
        // even an empty one, but makes no notification.
        const bool known = previous != lastBadges_.end();
        const bool grew = known && badgeIncreased(previous->second, current);
        // Stored before the quiet time is checked, so growth held back there is not announced by a
        // later poll.
        lastBadges_[id] = current;
        if (onBadgeChanged_) onBadgeChanged_(id, current);
        if (!grew) continue;
        const auto banner = lastBannerTimes_.find(id);
        // Measured from the banner to this poll, not to the launcher signal; exactly 2500 ms is
        // still quiet.
        if (banner != lastBannerTimes_.end() && now - banner->second <= kBannerQuietTime) continue;
        const std::string title = names.empty() ? id : names.front();
        const std::string body = current.empty() ? std::string(L10n::t("notif.new_message"))
                                                 : L10n::f("notif.new_message_unread", current);
        if (onNotification_) onNotification_(id, title, "", body);
    }
}

}  // namespace quorvi::app::notifications
