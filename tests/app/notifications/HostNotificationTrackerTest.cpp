// The host's notification and badge reports: banners once, badges on change, a made-up message for
// a badge that grows without a banner, and a fresh start after stop.
#include "app/sidechannels/notifications/HostNotificationTracker.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::notifications {
namespace {

using namespace std::chrono_literals;

// Feeds the tracker sent notifications and launcher badge counts and checks the exact order of its
// reports. Both callbacks write into one list as plain strings, so a banner, a badge and a made-up
// message can be compared in sequence. A banner is reported as soon as it is sent, while badge
// counts are only stored until pollBadges() compares them with the last reported state. The tests
// pass the time into each call, and most poll once first to get the initial badge reports out of
// the way.
class HostNotificationTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The chat application has no name of its own; the lookup gives "chat-client", the name
        // its banners are sent under below. The entry without an id never shows up in a report.
        tracker.updateWatchedApps({{"org.quorvi.FakeEditor", "Fake Editor"}, {"com.example.chat", ""}, {"", "nameless"}},
                                  [](const std::string& id) { return id == "com.example.chat" ? "chat-client" : ""; });
        tracker.start();
    }
    std::vector<std::string> take() { return std::exchange(reports, {}); }
    void badge(const std::string& id, std::int64_t count, bool visible = true) {
        tracker.launcherEntryUpdated("application://" + id + ".desktop", count, visible);
    }

    // Declared before the tracker, whose callbacks append to it.
    std::vector<std::string> reports;
    HostNotificationTracker tracker{
        [this](const std::string& id, const std::string& title, const std::string& subtitle, const std::string& body) {
            reports.push_back("notification " + id + "|" + title + "|" + subtitle + "|" + body);
        },
        [this](const std::string& id, const std::string& text) { reports.push_back("badge " + id + "=" + text); }};
    SteadyTime t{std::chrono::hours(1)};
};

TEST_F(HostNotificationTrackerTest, FirstPollReportsEveryWatchedBadgeThenOnlyChanges) {
    badge("org.quorvi.FakeEditor", 7);
    tracker.pollBadges(t);
    // Reports come in order of id, not in the order the applications were given. The 7 is a
    // starting value, so it makes no message although no banner came with it.
    EXPECT_EQ(take(), (std::vector<std::string>{"badge com.example.chat=", "badge org.quorvi.FakeEditor=7"}));
    tracker.pollBadges(t + 2s);
    EXPECT_TRUE(take().empty());
    badge("org.example.Unwatched", 4);
    // The count is still 7, but a hidden badge reads as empty text, which is a change.
    badge("org.quorvi.FakeEditor", 7, false);
    tracker.pollBadges(t + 4s);
    EXPECT_EQ(take(), (std::vector<std::string>{"badge org.quorvi.FakeEditor="}));
}

TEST_F(HostNotificationTrackerTest, GrowingBadgeWithoutABannerMakesAMessage) {
    tracker.pollBadges(t);
    take();
    badge("org.quorvi.FakeEditor", 3);
    tracker.pollBadges(t + 2s);
    // From empty to 3 is growth, so a message titled with the watched name follows the badge. The
    // later drop to 1 reports the badge alone.
    EXPECT_EQ(take(), (std::vector<std::string>{"badge org.quorvi.FakeEditor=3",
                                                "notification org.quorvi.FakeEditor|Fake Editor||New message (3 unread)"}));
    badge("org.quorvi.FakeEditor", 1);
    tracker.pollBadges(t + 4s);
    EXPECT_EQ(take(), (std::vector<std::string>{"badge org.quorvi.FakeEditor=1"}));
    // Within 2.5 s after a banner of the application the badge alone is reported.
    tracker.notificationSent("", "org.quorvi.FakeEditor", "Saved", "notes", t + 5s);
    badge("org.quorvi.FakeEditor", 2);
    // The badge grows from 1 to 2, but the banner came 1 s earlier and already accounts for it.
    tracker.pollBadges(t + 6s);
    EXPECT_EQ(take(), (std::vector<std::string>{"notification org.quorvi.FakeEditor|Saved||notes",
                                                "badge org.quorvi.FakeEditor=2"}));
}

TEST_F(HostNotificationTrackerTest, BannersOnceWithinThirtySeconds) {
    tracker.notificationSent("chat-client", "", "Alice", "hi", t);
    tracker.notificationSent("chat-client", "", "Alice", "hi", t + 29s);
    tracker.notificationSent("Mailer", "org.example.Mailer", "Fake Editor", "about Fake Editor", t + 30s);
    // The repeat at 29 s was swallowed; this one comes 31 s after that repeat, so it is new again.
    // The Mailer banner only mentions a watched name in its texts and is not reported.
    tracker.notificationSent("chat-client", "", "Alice", "hi", t + 60s);
    EXPECT_EQ(take(), (std::vector<std::string>{"notification com.example.chat|Alice||hi",
                                                "notification com.example.chat|Alice||hi"}));
}

TEST_F(HostNotificationTrackerTest, NothingWhileStoppedOrDisabledAndAFreshStart) {
    tracker.pollBadges(t);
    take();
    tracker.stop();
    // Lost for good: the poll after the restart shows this badge empty, not 5.
    badge("org.quorvi.FakeEditor", 5);
    tracker.notificationSent("", "org.quorvi.FakeEditor", "While stopped", "x", t + 1s);
    tracker.pollBadges(t + 2s);
    EXPECT_TRUE(take().empty());
    tracker.start();
    tracker.pollBadges(t + 4s);
    // What came before the start is not seen; every badge is reported anew.
    EXPECT_EQ(take(), (std::vector<std::string>{"badge com.example.chat=", "badge org.quorvi.FakeEditor="}));
    tracker.setEnabled(false);
    tracker.notificationSent("", "org.quorvi.FakeEditor", "Off", "x", t + 5s);
    // Unlike while stopped, the count is taken in although nothing is reported. The first poll
    // after enabling compares it with the empty badge reported earlier, so it yields both a badge
    // and a message, and the unchanged chat badge is not repeated.
    badge("org.quorvi.FakeEditor", 2);
    tracker.pollBadges(t + 6s);
    EXPECT_TRUE(take().empty());
    tracker.setEnabled(true);
    tracker.pollBadges(t + 8s);
    EXPECT_EQ(take(), (std::vector<std::string>{"badge org.quorvi.FakeEditor=2",
                                                "notification org.quorvi.FakeEditor|Fake Editor||New message (2 unread)"}));
}

TEST_F(HostNotificationTrackerTest, MalformedLauncherEntriesAreIgnored) {
    tracker.pollBadges(t);
    take();
    // An empty id, a wrong scheme and a missing ".desktop" ending. The visible count of 9 would
    // show up in the next poll if one were accepted.
    for (const char* uri : {"application://.desktop", "file:///org.quorvi.FakeEditor.desktop", "application://org.quorvi.FakeEditor"})
        tracker.launcherEntryUpdated(uri, 9, true);
    tracker.pollBadges(t + 2s);
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace quorvi::app::notifications
