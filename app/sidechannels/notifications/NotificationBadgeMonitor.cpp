/*
 * Connects the desktop's notification feed to a tracker, with the tracker's work done on one
 * serial queue. Feed callbacks copy their data onto that queue, the tracker decides what to
 * report, and the handlers set by the owner run there too. Start and stop reach the feed directly
 * but the tracker through the queue, so queue order is what keeps the two in step.
 */
#include "app/sidechannels/notifications/NotificationBadgeMonitor.hpp"

namespace quorvi::app::notifications {
namespace {

constexpr const char* kBadgePollKey = "badges";

}  // namespace

NotificationBadgeMonitor::NotificationBadgeMonitor(platform::NotificationFeed& feed, const SteadyClock& clock,
                                                   RunningNames runningNames)
    : feed_(feed),
      clock_(clock),
      runningNames_(std::move(runningNames)),
      tracker_(
          [this](const std::string& id, const std::string& title, const std::string& subtitle, const std::string& body) {
              // The handler is looked up at each report, so one assigned after construction is
              // still used, and an unset one drops the report.
              if (onNotification_) onNotification_(id, title, subtitle, body);
          },
          [this](const std::string& id, const std::string& badge) {
              if (onBadgeChanged_) onBadgeChanged_(id, badge);
          }) {}

// The feed stops first, so it posts no more work while the queue is finishing.
NotificationBadgeMonitor::~NotificationBadgeMonitor() { feed_.stop(); }

void NotificationBadgeMonitor::setEnabled(bool enabled) {
    queue_.async([this, enabled] { tracker_.setEnabled(enabled); });
}

void NotificationBadgeMonitor::start() {
    queue_.async([this] {
        // A second start must not set up a second poll.
        if (tracker_.isRunning()) return;
        tracker_.start();
        scheduleBadgePoll(kFirstBadgePoll);
    });
    // The tracker's start is already queued, so it runs before the first event from the feed.
    feed_.start({
        .notificationSent =
            [this](const platform::SentNotification& sent) {
                // The time is taken on arrival, so a busy queue does not make a notification look
                // later than it was.
                queue_.async([this, sent, now = clock_.now()] {
                    tracker_.notificationSent(sent.appName, sent.desktopEntry, sent.summary, sent.body, now);
                });
            },
        .launcherEntryUpdated =
            [this](const std::string& uri, std::int64_t count, bool visible) {
                queue_.async([this, uri, count, visible] { tracker_.launcherEntryUpdated(uri, count, visible); });
            },
    });
}

void NotificationBadgeMonitor::stop() {
    // With the feed stopped first, events already queued run before the tracker stops.
    feed_.stop();
    queue_.async([this] {
        tracker_.stop();
        queue_.cancel(kBadgePollKey);
    });
}

void NotificationBadgeMonitor::updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps) {
    queue_.async([this, apps] {
        // One snapshot of the names serves the whole update; an application without an entry gets
        // an empty name.
        const auto running = runningNames_ ? runningNames_() : std::map<std::string, std::string>();
        tracker_.updateWatchedApps(apps, [&running](const std::string& id) {
            const auto found = running.find(id);
            return found == running.end() ? std::string() : found->second;
        });
    });
}

void NotificationBadgeMonitor::scheduleBadgePoll(Duration delay) {
    queue_.asyncAfter(kBadgePollKey, delay, [this] {
        // Ends the chain of polls after a stop. Otherwise each poll arms the next once it is done:
        // about 0.5 s, 2.5 s and 4.5 s after start.
        if (!tracker_.isRunning()) return;
        tracker_.pollBadges(clock_.now());
        scheduleBadgePoll(kBadgePoll);
    });
}

}  // namespace quorvi::app::notifications
