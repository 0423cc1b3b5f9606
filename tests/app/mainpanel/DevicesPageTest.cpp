// The Devices page offscreen over the store with recording neighbours: every card action reaches
// its store action, Copy Address / Code copies the stored target as the application's own change,
// the grid follows the book's order, the search and the chips narrow it, the drawer follows the
// sessions, and its heights follow drags, the chevron and a double click, persisted across a new
// page and a restart of the store. Also the grid's columns and the drag thresholds.
#include "app/devicebook/views/DeviceBookListView.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/AppSettings.hpp"
#include "app/store/AppState.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <QApplication>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>

namespace quorvi::app::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = RemoteSessionPhase::Kind;

void settleDevicesPage() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

RemoteAppSummary drawerApp(std::string bundle, std::string name, std::uint32_t pid, std::uint32_t windows) {
    RemoteAppSummary a;
    a.bundle_id = std::move(bundle);
    a.name = std::move(name);
    a.pid = pid;
    a.window_count = windows;
    return a;
}

// Holds the rig and what the page's callbacks record. Pages are locals of the tests, so they are
// gone before the rig and the counters their callbacks write to.
class DevicesPageTest : public ::testing::Test {
protected:
    // The devices are planted before a test makes its page. A fatal failure of the rig's start
    // here also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(rig.start());
        rig.neighbours.deviceBook.plant(
            {.id = "mac", .alias = "my office mac", .target = "601550599", .groupTag = "办公"});
        rig.neighbours.deviceBook.plant({.id = "box", .alias = "Build Box", .target = "10.0.0.5", .groupTag = "Lab"});
    }

    // The page gets no parent widget, so the returned pointer is its sole owner. It is shown at a
    // fixed size and settled, which gives the cards real geometry for the mouse events.
    std::unique_ptr<DeviceBookListView> makePage() {
        auto page = std::make_unique<DeviceBookListView>(
            PageContext{.state = *rig.state,
                        .onAddDevice = [this] { ++adds; },
                        .onEditDevice = [this](const ManagedRemoteDevice& d) { edited.push_back(d.id); }},
            *rig.settings, nullptr);
        page->resize(1000, 700);
        page->show();
        settleDevicesPage();
        return page;
    }

    // Finds the card through the alias of the book's entry, so aliases must be unique among the
    // planted devices and the id must still be in the book. Tests ask again after a change instead
    // of keeping an old pointer.
    ManagedDeviceCardView* card(DeviceBookListView& page, const std::string& id) {
        for (ManagedDeviceCardView* c : page.cards())
            if (c->model().alias == rig.neighbours.deviceBook.device(id)->alias) return c;
        return nullptr;
    }

    // Asks for visibility relative to the page, so a card hidden by a filter is left out even
    // though it is still among the page's cards.
    std::vector<std::string> shownAliases(DeviceBookListView& page) {
        std::vector<std::string> out;
        for (ManagedDeviceCardView* c : page.cards())
            if (c->isVisibleTo(&page)) out.push_back(c->model().alias);
        return out;
    }

    // Matches a part of any entry since the log was last cleared. A test that cares which step
    // caused an entry has to clear the log before that step.
    bool logged(const std::string& text) {
        const auto texts = rig.neighbours.log.texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
    }

    StoreRig rig;
    int adds = 0;
    std::vector<std::string> edited;
};

TEST_F(DevicesPageTest, EachCardActionReachesItsStoreAction) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    auto page = makePage();
    ManagedDeviceCardView* mac = card(*page, "mac");
    ASSERT_TRUE(mac);

    QTest::mouseClick(mac->button(DeviceCardAction::connectApps), Qt::LeftButton);
    // The device was planted without a port or a password, so the call shows port 39481 and no
    // password.
    EXPECT_TRUE(logged("RemotePeerSession[mac].connect(601550599:39481,password=none,autoOpenDesktop=false)"));
    // Ends the first session so that the desktop button below starts a new connection. The first
    // entry said autoOpenDesktop=false and cannot satisfy the next check.
    rig.state->disconnectSession("mac");
    settleDevicesPage();

    mac = card(*page, "mac");
    QTest::mouseClick(mac->button(DeviceCardAction::connectDesktop), Qt::LeftButton);
    EXPECT_TRUE(logged("autoOpenDesktop=true"));
    // Nothing here really connects, so the phase is set by hand, announced by the session and then
    // passed on by handing the list back to the store.
    rig.madeSession("mac")->setPhase({Kind::connected, ""});
    rig.madeSession("mac")->notifyStateMutated();
    rig.state->setSessions(rig.state->sessions());
    settleDevicesPage();

    mac = card(*page, "mac");
    ASSERT_TRUE(mac->button(DeviceCardAction::selectSession));
    // The same button as before, but with a connected session it opens the desktop on that session
    // instead of connecting again.
    QTest::mouseClick(mac->button(DeviceCardAction::connectDesktop), Qt::LeftButton);
    EXPECT_TRUE(logged("RemotePeerSession[mac].openFullDesktop()")) << "a connected device opens its desktop";
    QTest::mouseClick(mac->button(DeviceCardAction::selectSession), Qt::LeftButton);
    EXPECT_EQ(rig.state->selectedSessionID(), std::optional<std::string>("mac"));
    settleDevicesPage();

    mac = card(*page, "mac");
    QTest::mouseClick(mac->star(), Qt::LeftButton);
    EXPECT_TRUE(logged("DeviceBookStore.toggleFavorite(mac)"));
    settleDevicesPage();

    ManagedDeviceCardView* box = card(*page, "box");
    QTest::mouseClick(box->button(DeviceCardAction::edit), Qt::LeftButton);
    EXPECT_THAT(edited, ElementsAre("box"));

    box->menu()->actions().at(0)->trigger();  // Link Check
    EXPECT_EQ(rig.state->selectedTab(), SidebarTab::linkDiagnostics);
    const auto chosen = rig.state->selectedDiagnosticDevice();
    // Fatal, because the optional is dereferenced on the next line.
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->id, "box");
    EXPECT_FALSE(rig.state->diagIsRunning()) << "the link check is selected, not started";

    mac = card(*page, "mac");
    QTest::mouseClick(mac->button(DeviceCardAction::disconnect), Qt::LeftButton);
    EXPECT_TRUE(logged("RemotePeerSession[mac].disconnect()"));

    // Probes may have been sent before the click, so the count is taken first and exactly one more
    // is expected.
    const std::size_t probes = StubCore::instance().callsOf("probe_devices_online").size();
    QTest::mouseClick(page->refreshStatus(), Qt::LeftButton);
    const auto sent = StubCore::instance().callsOf("probe_devices_online");
    ASSERT_EQ(sent.size(), probes + 1) << "Refresh Status probes the saved devices";
    EXPECT_THAT(sent.back(), HasSubstr("\"box\""));
}

TEST_F(DevicesPageTest, CopyAddressPutsTheStoredTargetAsTheApplicationsOwnChange) {
    auto page = makePage();
    ManagedDeviceCardView* mac = card(*page, "mac");
    ASSERT_TRUE(mac);
    // The card groups the digits for reading, while the copy below must give the stored form
    // without spaces.
    EXPECT_EQ(mac->model().formattedTarget, "601 550 599");
    rig.neighbours.log.clear();
    // Menu entries are taken by position, here the fourth. Inserting or moving an entry in the
    // card's menu means changing this index.
    QAction* copy = mac->menu()->actions().at(3);
    copy->trigger();
    EXPECT_EQ(rig.pasteboard.text, std::optional<std::string>("601550599"));
    EXPECT_TRUE(logged("ClipboardSyncManager.ignoreCurrentPasteboardChange"));
}

TEST_F(DevicesPageTest, RemoveOnAConnectedDeviceRemovesItAtOnce) {
    auto page = makePage();
    rig.state->connectDevice(*rig.neighbours.deviceBook.device("mac"), false);
    // The session is made connected and handed back so that the drawer is open before the removal.
    // Its closing can then be checked at the end.
    rig.madeSession("mac")->setPhase({Kind::connected, ""});
    rig.state->setSessions(rig.state->sessions());
    settleDevicesPage();
    ASSERT_TRUE(page->drawer()->isVisible());
    // Remove is the last entry of the menu. One trigger must both take the device out of the book
    // and disconnect its session.
    card(*page, "mac")->menu()->actions().back()->trigger();
    EXPECT_TRUE(logged("DeviceBookStore.removeDevice(mac)"));
    EXPECT_TRUE(logged("RemotePeerSession[mac].disconnect()"));
    settleDevicesPage();
    EXPECT_THAT(shownAliases(*page), ElementsAre("Build Box"));
    EXPECT_FALSE(page->drawer()->isVisible()) << "no session left";
}

TEST_F(DevicesPageTest, TheGridFollowsTheBooksOrderAndTheSearchAndChipsNarrowIt) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    auto page = makePage();
    EXPECT_THAT(shownAliases(*page), ElementsAre("my office mac", "Build Box"));
    // With room for them, the aliases and notes show whole, not cut to nothing.
    EXPECT_EQ(card(*page, "mac")->alias()->text().toStdString(), "my office mac");
    EXPECT_GT(card(*page, "mac")->alias()->width(), 40);
    // The book re-sorted (as a favourite moves first): the grid follows.
    rig.neighbours.deviceBook.removeDevice("mac");
    // Removed and planted again, the device now stands behind Build Box in the book, which is the
    // reverse of the first order.
    rig.neighbours.deviceBook.plant({.id = "mac", .alias = "my office mac", .target = "601550599", .isFavorite = true});
    rig.neighbours.deviceBook.toggleFavorite("box");
    settleDevicesPage();
    EXPECT_THAT(shownAliases(*page), ElementsAre("Build Box", "my office mac"));

    // Typed with a capital letter, while the alias has a small one, so the search must ignore
    // case.
    QTest::keyClicks(page->searchField(), " Office ");
    settleDevicesPage();
    EXPECT_THAT(shownAliases(*page), ElementsAre("my office mac"));
    page->searchField()->clear();
    QTest::keyClicks(page->searchField(), "zzz");
    settleDevicesPage();
    EXPECT_EQ(page->emptyTitle()->text().toStdString(), "No Matching Devices");
    EXPECT_TRUE(page->emptyState()->isVisibleTo(page.get()));
    // The button of the empty state leads to the page's onAddDevice callback, which counts in
    // adds.
    QTest::mouseClick(page->addFirst(), Qt::LeftButton);
    EXPECT_EQ(adds, 1);
    page->searchField()->clear();
    QTest::keyClicks(page->searchField(), " ");
    settleDevicesPage();

    std::vector<std::string> chipTexts;
    for (QPushButton* chip : page->chips()) chipTexts.push_back(chip->text().toStdString());
    // Only the groups shown as Work and Lab have a device here, so the other group chips appear
    // even when empty. The stored group name 办公 is shown translated, while Lab is shown as it was
    // entered.
    EXPECT_THAT(chipTexts, ElementsAre("All", "Starred", "Connected", "Frequent", "Work", "Home", "Server", "Lab"));
    // Index 7 is Lab, the last chip in the list above. The chips are fetched again after settling
    // to check the selected mark.
    QTest::mouseClick(page->chips().at(7), Qt::LeftButton);
    settleDevicesPage();
    EXPECT_THAT(shownAliases(*page), ElementsAre("Build Box"));
    EXPECT_TRUE(page->chips().at(7)->property("quorvi.selected").toBool());
}

TEST_F(DevicesPageTest, TheDrawerShowsTheSessionsAndItsButtonsReachTheSession) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    auto page = makePage();
    EXPECT_FALSE(page->drawer()->isVisible());
    EXPECT_FALSE(page->grip()->isVisible());
    auto session = rig.addSession("box", {Kind::connected, ""});
    // Two processes of one application share the bundle id and differ in pid and window count.
    // They must stay two tiles and not be merged into one.
    session->setRemoteApps({drawerApp("org.gimp", "GIMP", 10, 2), drawerApp("org.gimp", "GIMP", 11, 1)});
    session->setCompositedIcon("org.gimp", QImage(64, 64, QImage::Format_ARGB32));
    rig.state->setSessions(rig.state->sessions());
    settleDevicesPage();
    ASSERT_TRUE(page->drawer()->isVisible());
    // 215 is the height without any stored choice, and a double click on the grip returns to it.
    EXPECT_EQ(page->drawer()->height(), 215);
    ASSERT_EQ(page->drawer()->chips().size(), 1u);
    EXPECT_TRUE(page->drawer()->chips()[0]->chip().active);
    const auto& tiles = page->drawer()->content()->tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[1]->windows()->text().toStdString(), "1 window(s)");
    // The 64 by 64 icon set above has to arrive scaled down to the tile's size.
    EXPECT_EQ(tiles[0]->icon()->pixmap().size(), QSize(28, 28));

    rig.neighbours.log.clear();
    QTest::mouseClick(page->drawer()->refreshApps(), Qt::LeftButton);
    EXPECT_TRUE(logged("RemotePeerSession[box].refreshAppList()"));
    QTest::mouseClick(tiles[1]->open(), Qt::LeftButton);
    EXPECT_TRUE(logged("RemotePeerSession[box].openApp(org.gimp,false)"));

    QTest::mouseClick(page->drawer()->chips()[0], Qt::LeftButton);
    EXPECT_EQ(rig.state->selectedSessionID(), std::optional<std::string>("box"));
}

TEST_F(DevicesPageTest, HeightsFollowDragsTheChevronAndADoubleClickAndArePersisted) {
    rig.addSession("box", {Kind::connected, ""});
    auto page = makePage();
    ASSERT_TRUE(page->grip()->isVisible());
    const QPoint grip = page->grip()->rect().center();
    QTest::mousePress(page->grip(), Qt::LeftButton, {}, grip);
    // The event is built by hand to state its buttons exactly: a move has no button that caused
    // it, but the left one is held down, which makes it a drag.
    QMouseEvent move(QEvent::MouseMove, grip - QPoint(0, 50), page->grip()->mapToGlobal(grip - QPoint(0, 50)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page->grip(), &move);
    QTest::mouseRelease(page->grip(), Qt::LeftButton, {}, grip - QPoint(0, 50));
    settleDevicesPage();
    // Dragging up by 50 makes the drawer taller, 215 + 50 = 265, and the same value becomes the
    // height to expand to later.
    EXPECT_EQ(page->heights(), (DrawerHeights{.height = 265, .lastExpanded = 265}));
    EXPECT_EQ(page->drawer()->height(), 265);
    // The fallback of 0.0 makes a key that was never written fail the check.
    EXPECT_EQ(rig.settingsFile().value(settings_key::kMultiHostDrawerHeight, 0.0), 265.0);

    QTest::mouseClick(page->drawer()->chevron(), Qt::LeftButton);
    // Collapsing changes only the current height. The remembered 265 stays, and the second click
    // on the chevron goes back to it.
    EXPECT_EQ(page->heights(), (DrawerHeights{.height = 41, .lastExpanded = 265}));
    // The animation's target is read instead of the drawer's height, which reaches that value only
    // after the 180 milliseconds have run.
    EXPECT_EQ(page->drawerAnimation()->endValue().toDouble(), 41.0);
    EXPECT_EQ(page->drawerAnimation()->duration(), 180);
    QTest::mouseClick(page->drawer()->chevron(), Qt::LeftButton);
    EXPECT_EQ(page->heights().height, 265);
    EXPECT_EQ(page->drawerAnimation()->endValue().toDouble(), 265.0);

    // A double click replaces both values, so the dragged 265 is forgotten and a later expansion
    // goes to 215.
    QTest::mouseDClick(page->grip(), Qt::LeftButton, {}, grip);
    EXPECT_EQ(page->heights(), (DrawerHeights{.height = 215, .lastExpanded = 215}));
    EXPECT_EQ(page->drawerAnimation()->endValue().toDouble(), 215.0);

    // A shorter drawer, kept by a new page and by a restart of the store.
    page->drawer()->chevron()->click();
    // The old page is destroyed first, so the new one can know the heights only from what was kept
    // outside it.
    page.reset();
    auto again = makePage();
    EXPECT_EQ(again->heights(), (DrawerHeights{.height = 41, .lastExpanded = 215}));
    // The page was built on the rig's state and settings, so it has to go before the rig restarts.
    again.reset();
    rig.restart();
    // The session is added again after the restart, while the heights have to come back from the
    // settings.
    rig.addSession("box", {Kind::connected, ""});
    auto restarted = makePage();
    EXPECT_EQ(restarted->heights(), (DrawerHeights{.height = 41, .lastExpanded = 215}));
    EXPECT_TRUE(restarted->geometry().collapsed);
    EXPECT_FALSE(restarted->drawer()->divider()->isVisible());
}

TEST_F(DevicesPageTest, AConnectingCardCountsItsSecondsOnlyWhileItConnects) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    auto session = rig.addSession("box", {Kind::connecting, ""});
    session->setStatusMessage("Handshake");
    // Starts at the rig's present moment, so zero seconds have passed and the elapsed label is
    // still hidden.
    session->setConnectingStartedAt(rig.timers.now());
    auto page = makePage();
    ManagedDeviceCardView* box = card(*page, "box");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->ticking());
    EXPECT_FALSE(box->elapsed()->isVisibleTo(box));
    for (const char* shown : {"(1s)", "(2s)"}) {
        // The rig's timers are moved by hand, so each step is exactly one second and the test does
        // not wait for real time.
        rig.timers.advance(std::chrono::seconds(1));
        EXPECT_EQ(box->elapsed()->text().toStdString(), shown);
    }
    EXPECT_FALSE(card(*page, "mac")->ticking()) << "a card without a connecting session keeps still";
    session->setPhase({Kind::connected, ""});
    // One more second is let pass after the phase change, and the card must have stopped its
    // ticking by then.
    rig.timers.advance(std::chrono::seconds(1));
    EXPECT_FALSE(box->ticking());
    EXPECT_EQ(box->statusText()->text().toStdString(), "Active · Connected");
}

TEST(FlowLayoutColumns, AdaptiveColumnsOfTheCardsAndTheTiles) {
    struct Row {
        int min, max, spacing, width, count, each;
    };
    // The counts agree with (width + spacing) / (min + spacing) rounded down, but at least 1. At
    // 583 that is 597 / 299, so one column, capped at 420. At 584 it is 598 / 299 = 2, each (584 -
    // 14) / 2 = 285. At 900 three columns share 900 - 28 = 872, which gives 290 after rounding
    // down.
    const Row rows[] = {
        {285, 420, 14, 200, 1, 200}, {285, 420, 14, 285, 1, 285}, {285, 420, 14, 583, 1, 420},
        {285, 420, 14, 584, 2, 285}, {285, 420, 14, 900, 3, 290}, {220, 300, 10, 460, 2, 225},
        {220, 300, 10, 1000, 4, 242},
    };
    for (const Row& row : rows) {
        const FlowLayout layout(row.min, row.max, row.spacing);
        const auto columns = layout.columnsFor(row.width);
        EXPECT_EQ(columns.count, row.count) << row.width;
        EXPECT_EQ(columns.width, row.each) << row.width;
    }
}

TEST(DrawerDragThreshold, MovesUnderTheMinimumStartNoDrag) {
    struct Row {
        double minimum;
        QPoint to;
        bool drags;
    };
    // The distance counts in both directions and reaching the minimum is enough. With a minimum of
    // 2, the move (1, 1) is about 1.41 long and starts nothing, while (0, -2) does. With a minimum
    // of 1, a purely sideways step also starts a drag, with a vertical offset of 0.
    const Row rows[] = {{1, {0, 0}, false}, {1, {0, 1}, true}, {1, {1, 0}, true},
                        {2, {0, 1}, false}, {2, {1, 1}, false}, {2, {0, -2}, true}};
    for (const Row& row : rows) {
        VerticalDragTracker tracker(row.minimum);
        tracker.press({100, 100});
        const auto dy = tracker.move(QPoint(100, 100) + row.to);
        EXPECT_EQ(dy.has_value(), row.drags) << row.minimum << " " << row.to.x() << "," << row.to.y();
        // Release reports whether the press had become a drag.
        EXPECT_EQ(tracker.release(), row.drags);
        if (dy) {
            // The offset is measured from the press point, not from where the threshold was
            // crossed, so (0, -2) gives the full -2.
            EXPECT_EQ(*dy, row.to.y());
        }
    }
}

}  // namespace
}  // namespace quorvi::app::testing
