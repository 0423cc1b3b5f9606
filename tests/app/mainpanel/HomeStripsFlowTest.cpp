// The strips under the Remote Control page's cards and the active-session panels on Qt's
// offscreen platform over a store on the stand-in core with fake sessions: which strip shows for
// which sources, what each card's buttons and the panels' controls call.
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/RemoteControlHomeView.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "tests/app/mainpanel/RemoteHomePanelFixture.hpp"

#include <QTest>

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using Kind = RemoteSessionPhase::Kind;

// Qt's text is turned into a standard string so that it can be compared with L10n's results and
// printed in a failure message.
std::string stripShown(const QString& text) { return text.toStdString(); }

// The id is built from the name before the name is moved into the peer; in the other order it
// could come out as "-id" alone. A peer may have no addresses and no code, which is how the test
// below makes one that cannot be dialled.
DiscoveredPeer stripPeer(std::string name, std::vector<std::string> addresses, std::optional<std::string> code) {
    DiscoveredPeer peer;
    peer.device_id = name + "-id";
    peer.device_name = std::move(name);
    peer.addresses = std::move(addresses);
    peer.port = 39481;
    peer.device_code = std::move(code);
    return peer;
}

RemoteAppSummary stripApp(std::string bundleID, std::string name) {
    RemoteAppSummary app;
    app.bundle_id = std::move(bundleID);
    app.name = std::move(name);
    app.pid = 7;
    return app;
}

class HomeStripsFlowTest : public RemoteHomePanelFixture {
protected:
    // The window has a fixed size, so the strips' widths do not depend on the machine that runs
    // the tests.
    void SetUp() override { showPanel({1280, 800}); }
    // The cast is not checked, so this and strips() may be called only while the Remote Control
    // page is the one shown. A test that goes to another tab must come back and settle first.
    RemoteControlHomeView& page() { return *dynamic_cast<RemoteControlHomeView*>(view->body()->pages()->page()); }
    HomeStripsView& strips() { return *page().stripsView(); }
    // Planting tells no observer: the page renders again as after any change.
    void rerender() {
        page().render();
        settle();
    }
    // A click sent to a hidden or disabled button would do nothing, so both are checked first to
    // fail at the cause. The asserts leave only this function, not the test that called it.
    // Settling afterwards lets the effects arrive before the caller looks.
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible()) << stripShown(button->objectName());
        ASSERT_TRUE(button->isEnabled()) << stripShown(button->objectName());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    template <typename T>
    T* child(QWidget* in, const char* name) {
        // An ASSERT cannot be used in a function that returns a value, so a missing child is
        // reported and null is returned to the caller.
        T* found = in->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    // The whole text must match, arguments included, so a call with another port or flag does not
    // count.
    bool logged(const std::string& call) {
        const auto texts = rig.neighbours.log.texts();
        return std::find(texts.begin(), texts.end(), call) != texts.end();
    }
};

TEST_F(HomeStripsFlowTest, NothingShowsForEmptySources) {
    EXPECT_FALSE(strips().lanStrip()->isVisible());
    EXPECT_FALSE(strips().dock()->isVisible());
    EXPECT_FALSE(strips().frequentStrip()->isVisible());
}

TEST_F(HomeStripsFlowTest, LanCardsConnectThroughTheBook) {
    // The first peer has two addresses and a code, and the session's target below must be the
    // code. The second has neither, so its button has to be disabled.
    rig.state->setDiscoveredPeers({stripPeer("Studio", {"fe80::1", "10.0.0.9"}, "987654321"),
                                   stripPeer("Ghost", {}, std::nullopt)});
    settle();
    ASSERT_TRUE(strips().lanStrip()->isVisible());
    ASSERT_EQ(strips().lanCards().size(), 2u);
    auto* ghost = child<QPushButton>(strips().lanCards()[1], "quorvi.home.lanCard.connect");
    EXPECT_FALSE(ghost->isEnabled()) << "nothing to dial";
    click(child<QPushButton>(strips().lanCards()[0], "quorvi.home.lanCard.connect"));
    // The session is found under the id that the book gave the new device. Connecting from a card
    // thus adds the peer to the book first, with the peer's name as its alias.
    const auto session = rig.madeSession("dev-1");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->target(), "987654321");
    EXPECT_EQ(rig.neighbours.deviceBook.device("dev-1")->alias, "Studio");
}

// A strip's cards keep to their column of three, however few there are: one card is not stretched
// over the strip.
TEST_F(HomeStripsFlowTest, CardsTakeAColumnEachHoweverFewThereAre) {
    // One and two leave columns free, three fill a row, and five go past it. The widths must be
    // the same in each case.
    for (const std::size_t count : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(count);
        std::vector<DiscoveredPeer> peers;
        for (std::size_t i = 0; i < count; ++i)
            peers.push_back(stripPeer("Mac " + std::to_string(i), {"10.0.0." + std::to_string(i + 1)}, std::nullopt));
        rig.state->setDiscoveredPeers(peers);
        settle();
        ASSERT_EQ(strips().lanCards().size(), count);
        // A card may be up to 12 narrower than its column, which leaves room for the gaps. In a
        // strip 1200 wide a column is 400, so 388 to 400 passes, while a single card stretched
        // over the strip would be near 1200.
        const int column = strips().lanStrip()->width() / 3;
        for (QWidget* card : strips().lanCards()) {
            EXPECT_LE(card->width(), column);
            EXPECT_GE(card->width(), column - 12);
        }
    }
}

TEST_F(HomeStripsFlowTest, FrequentDevicesGiveWayToTheDockAndComeBackAfterDisconnect) {
    // Seven devices are one more than the strip shows: six cards appear, while the button for
    // managing them counts all seven.
    for (int i = 1; i <= 7; ++i)
        rig.neighbours.deviceBook.plant({.id = "d" + std::to_string(i), .alias = "Mac " + std::to_string(i),
                                         .target = "10.0.0." + std::to_string(i), .port = 39481});
    rerender();
    ASSERT_TRUE(strips().frequentStrip()->isVisible());
    EXPECT_EQ(strips().deviceCards().size(), 6u);
    EXPECT_EQ(stripShown(strips().frequentManageAll()->text()), "Manage All (7)");
    EXPECT_EQ(child<DotView>(strips().deviceCards()[0], "quorvi.home.deviceCard.dot")->tone(), "grey");

    // The second card belongs to "d2", so the strip keeps the book's order here. Its desktop
    // button connects with autoOpenDesktop set; no password was planted, hence "none" in the log.
    click(child<QPushButton>(strips().deviceCards()[1], "quorvi.home.deviceCard.desktop"));
    EXPECT_TRUE(logged("RemotePeerSession[d2].connect(10.0.0.2:39481,password=none,autoOpenDesktop=true)"));
    ASSERT_TRUE(strips().dock()->isVisible()) << "a connecting session is in the dock";
    EXPECT_EQ(stripShown(strips().dockTitle()->text()), L10n::f("home.active_sessions", 1));
    EXPECT_FALSE(strips().frequentStrip()->isVisible());
    ASSERT_EQ(strips().panels().size(), 1u);
    // The pointer is kept while the session goes from connecting to connected, so the panel has to
    // be updated in place. Rebuilding it on each change would leave the checks below with a dead
    // widget.
    ActiveSessionQuickPanel* panel = strips().panels()[0];
    EXPECT_EQ(stripShown(panel->disconnect()->text()), L10n::t("btn.cancel_connect"));
    EXPECT_FALSE(panel->refresh()->isEnabled());

    const auto session = rig.madeSession("d2");
    // Phase, badge and apps are set before the change is announced and settled, so the panel is
    // then checked against the complete connected state.
    session->setPhase({Kind::connected, ""});
    session->setLinkBadge("LAN Direct");
    session->setRemoteApps({stripApp("com.apple.Safari", "Safari")});
    session->notifyStateMutated();
    settle();
    EXPECT_EQ(panel->dot()->tone(), "green");
    EXPECT_EQ(stripShown(panel->badge()->text()), "LAN Direct");
    click(panel->refresh());
    EXPECT_TRUE(logged("RemotePeerSession[d2].refreshAppList()"));
    click(panel->audio());
    EXPECT_TRUE(session->isAudioMuted());
    settle();
    EXPECT_FALSE(panel->muteHost()->isEnabled()) << "muted audio holds the mute-host box";
    EXPECT_TRUE(panel->muteHost()->isChecked()) << "and keeps its value";
    ASSERT_EQ(panel->chips().size(), 1u);
    click(panel->chips()[0]);
    EXPECT_TRUE(logged("RemotePeerSession[d2].openApp(com.apple.Safari,false)"));
    click(panel->fullDesktop());
    EXPECT_TRUE(logged("RemotePeerSession[d2].openFullDesktop()"));

    click(strips().dockManageAll());
    EXPECT_EQ(rig.state->selectedTab(), SidebarTab::deviceList);
    // The button took the window to the device list, so the Remote Control tab has to be chosen
    // again before strips() can be used. The panel is then asked for afresh, not taken from the
    // earlier pointer.
    rig.state->setSelectedTab(SidebarTab::remoteHome);
    settle();
    // Once the only session is idle the dock has nothing to hold, so it hides and the frequent
    // devices take its place again.
    click(strips().panels()[0]->disconnect());
    EXPECT_EQ(session->phase().kind, Kind::idle);
    EXPECT_FALSE(strips().dock()->isVisible());
    EXPECT_TRUE(strips().frequentStrip()->isVisible());
}

}  // namespace
}  // namespace quorvi::app::testing
