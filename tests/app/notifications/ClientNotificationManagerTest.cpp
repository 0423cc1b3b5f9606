// The client's presentation of a host's notifications over the in-memory notification server:
// the texts shown, the icon's file, clicks routed or kept for a later handler.
#include "app/sidechannels/notifications/ClientNotificationManager.hpp"

#include "app/platform/fake/FakeNotifications.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvi::app::notifications {
namespace {

namespace fs = std::filesystem;
// Checks how a host's notification is shown on the client and how a click on it finds its way
// back. present() hands texts and an optional icon to the manager, which passes them to a fake
// server that lists what was shown. The tests then fire the server's onClosed and onClicked with
// ids that count from 1 in order of showing. A click goes to the handler if one is set; otherwise
// the manager keeps it until takePendingClick().
const std::string kKey = "sess-1::org.quorvi.FakeEditor";

class ClientNotificationManagerTest : public ::testing::Test {
protected:
    // Sets exactly 0700 on the icon folder's parent, whatever mode the directory was created with.
    void SetUp() override { fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace); }
    void present(const std::string& title, const std::string& subtitle, const std::string& body,
                 std::optional<std::string> icon = std::nullopt) {
        manager.presentRemoteNotification(kKey, "Editor (listed)", "Fake Editor", title, subtitle, body, icon);
    }
    // Empties the list as well, so each check sees only the clicks since the last one.
    std::vector<std::pair<std::string, std::string>> takeClicks() { return std::exchange(clicks, {}); }

    quorvi::test::TempDir dir;
    platform::FakeNotifications server;
    int recorded = 0;
    // Built from the server and the directory and counting into recorded, so it must be declared
    // after all three.
    ClientNotificationManager manager{server, NotificationIconFolder(dir.path()), [this] { ++recorded; }};
    std::vector<std::pair<std::string, std::string>> clicks;
};

TEST_F(ClientNotificationManagerTest, TextsShown) {
    present("", "", "");
    present("Saved", "", "notes");
    present("Alice", "Team", "hi");
    present("Fake Editor", "", "x");
    ASSERT_EQ(server.shown.size(), 4u);
    // All empty: the application's name, no subtitle, the "new message" text.
    EXPECT_EQ(server.shown[0].summary, "Fake Editor");
    EXPECT_EQ(server.shown[0].body, "New message received");
    // A title only: the application's name as subtitle, ahead of the body.
    EXPECT_EQ(server.shown[1].summary, "Saved");
    EXPECT_EQ(server.shown[1].body, "Fake Editor\nnotes");
    // A subtitle from the host takes the place of the application's name. In the next case the
    // title already is that name, so it is not repeated above the body.
    EXPECT_EQ(server.shown[2].body, "Team\nhi");
    EXPECT_EQ(server.shown[3].body, "x");
}

TEST_F(ClientNotificationManagerTest, BodyEscapedWhereTheServerShowsMarkup) {
    present("T", "S", "<b>a & b</b>");
    // Set after the manager was built: the second call must already follow it. The line break
    // between subtitle and body stays as it is.
    server.markup = true;
    present("T", "S", "<b>a & b</b>");
    EXPECT_EQ(server.shown[0].body, "S\n<b>a & b</b>");
    EXPECT_EQ(server.shown[1].body, "S\n&lt;b&gt;a &amp; b&lt;/b&gt;");
}

TEST_F(ClientNotificationManagerTest, IconIsAPrivateFileForgottenWhenClosed) {
    present("T", "", "b", "png bytes");
    ASSERT_EQ(server.shown.size(), 1u);
    const fs::path icon = server.shown[0].imagePath;
    EXPECT_EQ(icon.parent_path(), dir / "notif-icons");
    EXPECT_TRUE(icon.filename().string().starts_with("sess-1::org.quorvi.FakeEditor-"));
    struct stat st {};
    ASSERT_EQ(::stat(icon.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    server.onClosed(1);
    EXPECT_FALSE(fs::exists(icon));
    // Closed: a late click is nothing.
    manager.setOnNotificationClicked([this](const std::string& k, const std::string& n) { clicks.emplace_back(k, n); });
    server.onClicked(1);
    EXPECT_TRUE(takeClicks().empty());
}

TEST_F(ClientNotificationManagerTest, ClickBeforeAHandlerIsKeptTheLatestOne) {
    present("A", "", "1");
    manager.presentRemoteNotification("sess-2::com.example.chat", "", "Chat", "B", "", "2", std::nullopt);
    server.onClicked(1);
    server.onClicked(2);
    // An id that was never shown neither counts as a click nor displaces the kept one.
    server.onClicked(77);
    EXPECT_EQ(recorded, 2);
    const auto pending = manager.takePendingClick();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->compositeKey, "sess-2::com.example.chat");
    // The listed name was empty, so the application's name stands in; the click on the first
    // notification below gives its listed name.
    EXPECT_EQ(pending->fallbackAppName, "Chat");
    EXPECT_FALSE(manager.takePendingClick());
    manager.setOnNotificationClicked([this](const std::string& k, const std::string& n) { clicks.emplace_back(k, n); });
    // The same notification was clicked before: a click does not forget it, only closing does.
    server.onClicked(1);
    EXPECT_EQ(takeClicks(), (std::vector<std::pair<std::string, std::string>>{{kKey, "Editor (listed)"}}));
    EXPECT_FALSE(manager.takePendingClick());
}

TEST_F(ClientNotificationManagerTest, NothingWhenDisabledOrWithoutAServer) {
    manager.setEnabled(false);
    present("T", "", "b", "png");
    // What was presented while disabled is dropped, not held back: nothing appears after this.
    manager.setEnabled(true);
    server.serverPresent = false;
    present("T", "", "b", "png");
    EXPECT_TRUE(server.shown.empty());
    // The folder itself may have been created, but no icon may be left in it.
    EXPECT_FALSE(fs::exists(dir / "notif-icons") && !fs::is_empty(dir / "notif-icons"));
}

}  // namespace
}  // namespace quorvi::app::notifications
