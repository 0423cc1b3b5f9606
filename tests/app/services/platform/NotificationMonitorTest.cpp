// The host's notification and badge watch on the test's session bus: a python3-dbusmock
// notification server, notify-send as the sending application and gdbus emit as its launcher
// entry; the monitor reports what its client would get.
#include "app/platform/linux/DBusNotificationFeed.hpp"
#include "app/sidechannels/notifications/NotificationBadgeMonitor.hpp"

#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quorvi::app {
namespace {

// Runs the monitor against a real session bus with a mock notification server. The handlers turn
// each report into one line of text, and the tests wait for such lines or count them by prefix.
class NotificationMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected()) << "no session bus (run under session_env)";
        // The mock is a separate process that was only just started, so its name takes a while to
        // appear on the bus. A notification sent earlier would find no server.
        ASSERT_TRUE(runUntil([&] { return bus.interface()->isServiceRegistered("org.freedesktop.Notifications").value(); }))
            << "the mock notification server did not appear";
        monitor.setOnNotification([this](const std::string& id, const std::string& title, const std::string& subtitle,
                                         const std::string& body) {
            // An empty part stays visible as two bars in a row: without a subtitle the line reads
            // "notification id|title||body".
            record("notification " + id + "|" + title + "|" + subtitle + "|" + body);
        });
        monitor.setOnBadgeChanged([this](const std::string& id, const std::string& badge) { record("badge " + id + "=" + badge); });
        monitor.updateWatchedApps({{"org.quorvi.FakeEditor", "Fake Editor"}});
    }
    // Stops the monitor while the mutex and the list still exist; they are declared after it and
    // so are destroyed before it.
    void TearDown() override { monitor.stop(); }

    void record(std::string line) {
        // The lock lets a report be recorded on another thread than the one that reads the list.
        std::lock_guard lock(mutex);
        reports.push_back(std::move(line));
    }
    bool reported(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::ranges::find(reports, line) != reports.end();
    }
    // The prefixes are passed with their trailing blank or with the start of an id, so
    // "notification org.example" counts the banners credited to any such application.
    std::size_t count(std::string_view prefix) {
        std::lock_guard lock(mutex);
        return std::ranges::count_if(reports, [&](const std::string& r) { return r.starts_with(prefix); });
    }
    // Runs Qt's events (the feed's) until `done` holds, at most 20 s.
    template <typename Done>
    static bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    // Goes through the shell, hence the quoting in the commands, and blocks until the program has
    // ended. No Qt events are processed meanwhile; the reports come in during the next runUntil().
    static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // The order of these members matters: the server is started first, and the feed must exist
    // before the monitor that is built on it. They are destroyed the other way round.
    nettest::LineProcess server{{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"}};
    platform::DBusNotificationFeed feed;
    // The editor runs with windows of the class "Fake-editor-window".
    notifications::NotificationBadgeMonitor monitor{feed, SteadyClock::system(), [] {
        return std::map<std::string, std::string>{{"org.quorvi.FakeEditor", "Fake-editor-window"},
                                                  {"org.example.Unwatched", "Mailer"}};
    }};
    std::mutex mutex;
    std::vector<std::string> reports;
};

TEST_F(NotificationMonitorTest, BannersAndBadgesOfTheWatchedSenderOnly) {
    // Sent while the monitor is not yet started; the test checks at its end that it was not
    // reported.
    run("notify-send -h string:desktop-entry:org.quorvi.FakeEditor 'Before the start' 'x'");
    monitor.start();
    // The first poll reports the badge even though it is empty, which gives the line with nothing
    // after the equals sign. It also tells the test that the monitor is at work.
    ASSERT_TRUE(runUntil([&] { return reported("badge org.quorvi.FakeEditor="); })) << "the first badge poll";
    // An unwatched sender naming the watched application, then the watched one.
    run("notify-send -a Mailer -h string:desktop-entry:org.example.Mailer 'Fake Editor' 'about Fake Editor'");
    run("notify-send -h string:desktop-entry:org.quorvi.FakeEditor 'Saved' 'notes <b>here</b>'");
    // The markup is gone from the body: "notes <b>here</b>" arrives as "notes here".
    ASSERT_TRUE(runUntil([&] { return reported("notification org.quorvi.FakeEditor|Saved||notes here"); }));
    // The launcher entry names the application by its desktop file, and the monitor has to bring
    // that back to the watched id.
    run("gdbus emit --session --object-path / --signal com.canonical.Unity.LauncherEntry.Update "
        "application://org.quorvi.FakeEditor.desktop \"{'count': <int64 3>, 'count-visible': <true>}\"");
    ASSERT_TRUE(runUntil([&] { return reported("badge org.quorvi.FakeEditor=3"); }));
    // The badge grew within 2.5 s of the banner, or after: made up only in the second case.
    run("notify-send -h string:desktop-entry:org.quorvi.FakeEditor 'Last' 'one'");
    ASSERT_TRUE(runUntil([&] { return reported("notification org.quorvi.FakeEditor|Last||one"); }));
    // "Saved" and "Last" make two. A third is allowed only if it is the banner made up from the
    // badge, so any other extra banner still fails.
    EXPECT_EQ(count("notification "), 2u + (reported("notification org.quorvi.FakeEditor|Fake Editor||New message (3 unread)") ? 1u : 0u));
    EXPECT_FALSE(reported("notification org.quorvi.FakeEditor|Before the start||x"));
    // Nothing may be credited to the unwatched sender, and the exact count above rules out that
    // its banner was credited to the editor because its text names "Fake Editor".
    EXPECT_EQ(count("notification org.example"), 0u);
}

TEST_F(NotificationMonitorTest, ASenderWithoutADesktopEntryIsKnownByItsWindowClass) {
    monitor.start();
    ASSERT_TRUE(runUntil([&] { return reported("badge org.quorvi.FakeEditor="); })) << "the first badge poll";
    // The class of an unwatched application's windows names nothing watched.
    run("notify-send -a Mailer 'Mail' 'for Fake Editor'");
    // There is no desktop-entry hint here, so the application name is compared with the window
    // classes. It matches "Fake-editor-window" despite the different case.
    run("notify-send -a fake-editor-window 'By class' 'z'");
    ASSERT_TRUE(runUntil([&] { return reported("notification org.quorvi.FakeEditor|By class||z"); }));
    // The mail was sent first and would count as well had it been reported, so a count of one
    // shows that it was left out.
    EXPECT_EQ(count("notification "), 1u);
}

TEST_F(NotificationMonitorTest, StopAndStartReportsBadgesAnew) {
    monitor.start();
    // The first start reports the one watched application once, with its empty badge.
    ASSERT_TRUE(runUntil([&] { return count("badge ") == 1; }));
    monitor.stop();
    monitor.start();
    // The badge has not changed, yet it is reported again: what was last reported must be
    // forgotten over a stop, or this wait would run out.
    ASSERT_TRUE(runUntil([&] { return count("badge ") == 2; }));
    // A banner after the restart shows that the feed delivers again, not just the badge poll.
    run("notify-send -h string:desktop-entry:org.quorvi.FakeEditor 'After a restart' 'y'");
    ASSERT_TRUE(runUntil([&] { return reported("notification org.quorvi.FakeEditor|After a restart||y"); }));
}

}  // namespace
}  // namespace quorvi::app
