// What the Devices page, its cards and the multi-host drawer show: the chips and the filtered
// devices, the empty states, the drawer's geometry and what drags, the chevron and a double click
// do to the stored heights, each card by its session's phase, and the drawer's active session,
// chips and content.
#include "app/devicebook/views/DeviceBookListPresenter.hpp"
#include "app/devicebook/views/ManagedDeviceCardPresenter.hpp"
#include "app/devicebook/views/MultiHostAppDrawerPresenter.hpp"
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using l10ntest::LanguageScope;
using Kind = RemoteSessionPhase::Kind;

// Only the four fields given here are set; port, notes, password, star and the rest keep their
// defaults until a test sets them. The default tag is one of the preset chips, so a device made
// without a tag adds no chip of its own.
ManagedRemoteDevice bookDevice(std::string id, std::string alias, std::string target, std::string tag = "常用") {
    return {.id = std::move(id), .alias = std::move(alias), .target = std::move(target), .groupTag = std::move(tag)};
}

// Keeps the list's order, so a comparison with the expected ids checks the order of the devices as
// well as which ones passed.
std::vector<std::string> deviceIDs(const std::vector<ManagedRemoteDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

// The id is copied into its field, not moved, because the alias is built from it right after. Id
// "a" gives the alias "Host a", which the drawer's connecting text is later compared with.
SessionSnapshot snap(std::string id, Kind kind, std::string message = {}) {
    return {.id = id, .alias = "Host " + id, .phase = {kind, std::move(message)}};
}

// The pid is a separate argument because one bundle can run more than once: the drawer tests make
// two apps with the same bundle and different pids, and expect a tile for each.
RemoteAppSummary summary(std::string bundle, std::string name, std::uint32_t pid, std::uint32_t windows = 1) {
    RemoteAppSummary a;
    a.bundle_id = std::move(bundle);
    a.name = std::move(name);
    a.pid = pid;
    a.window_count = windows;
    return a;
}

// --- chips and filtered devices ---------------------------------------------------------------

TEST(DeviceBookListPresenter, ChipsAreTheFixedKeysThePresetsThenOtherTagsInCodePointOrder) {
    // The scope sets the language the titles are looked up in, so it must live until the last
    // title has been compared. The keys stay Chinese for the presets whatever the language is.
    const LanguageScope english(AppLanguage::en);
    // The tags hold one case each: "b" comes twice and must give one chip, the empty tag must give
    // none, "办公" is already a preset and must not come again after the presets, and the rest are
    // unsorted on purpose.
    const std::vector<ManagedRemoteDevice> book{bookDevice("1", "x", "a", "b"), bookDevice("2", "x", "a", "a"),
                                                bookDevice("3", "x", "a", ""), bookDevice("4", "x", "a", "办公"),
                                                bookDevice("5", "x", "a", "Lab"), bookDevice("6", "x", "a", "b"),
                                                bookDevice("7", "x", "a", "Ärger")};
    // Other tags are sorted by code point, not by a language's alphabet: "L" is U+004C, "a"
    // U+0061, "b" U+0062 and "Ä" U+00C4, so "Lab" comes before "a" and "Ärger" ends the list. A
    // locale-aware sort would put "Ärger" beside "a" and fail here.
    EXPECT_THAT(deviceFilterOptions(book), ElementsAre("__all__", "__starred__", "__connected__", "常用", "办公", "家里",
                                                       "服务器", "Lab", "a", "b", "Ärger"));
    // The titles are gathered in chip order, so they pair up with the keys above one to one. The
    // fixed and preset keys are translated, "常用" to "Frequent" for example, while a tag the user
    // typed is shown as it is.
    std::vector<std::string> titles;
    for (const auto& chip : present(DeviceBookListInputs{.devices = book}).chips) titles.push_back(chip.title);
    EXPECT_THAT(titles, ElementsAre("All", "Starred", "Connected", "Frequent", "Work", "Home", "Server", "Lab", "a", "b",
                                    "Ärger"));
    EXPECT_THAT(deviceFilterOptions({}), ElementsAre("__all__", "__starred__", "__connected__", "常用", "办公", "家里",
                                                     "服务器"))
        << "the presets are offered with an empty book";
}

TEST(DeviceBookListPresenter, FilterThenSearch) {
    const LanguageScope english(AppLanguage::en);
    // The four devices differ so that each row below can be met by one field: this one by its
    // alias, its preset tag and its star.
    ManagedRemoteDevice office = bookDevice("office", "my office mac", "10.0.0.5", "办公");
    office.isFavorite = true;
    // Takes the default tag, so it is the one device that both "frequent" and "常用" can find. Its
    // target is a plain nine-digit code, stored without the spaces that a search may contain.
    ManagedRemoteDevice code = bookDevice("code", "Studio", "601550599");
    ManagedRemoteDevice noted = bookDevice("noted", "Box", "box.lan", "Lab");
    noted.port = 40000;
    noted.notes = "Build Server";
    // The password and the device code are filled in only to show that a search does not reach
    // them: both values are typed as searches below and must find nothing.
    noted.savedPassword = "hunter2";
    noted.deviceCode = "123456789";
    // No search row expects this device. It shows only where neither filter nor search narrows the
    // list, so a match that is too loose would bring it in and fail the row.
    ManagedRemoteDevice linked = bookDevice("linked", "Linked", "quorvi://abcdef", "家里");
    const std::vector<ManagedRemoteDevice> book{office, code, noted, linked};
    // Only the first device is connected. The second is still connecting, and the other two have
    // no entry at all, which must count as not connected.
    const std::map<std::string, Kind> phases{{"office", Kind::connected}, {"code", Kind::connecting}};

    struct Row {
        const char* filter;
        const char* search;
        std::vector<std::string> shown;
    };
    // The search is trimmed and ignores case, and blanks alone count as no search. "550 5" spans
    // two groups of 601 550 599, and a tag is found by its key and by its English title. The
    // filter is exact: searching "lab" finds the device tagged "Lab", but choosing the filter
    // "lab" finds none. Both must hold at once, so "studio" under the connected filter is empty
    // because that device is only connecting. An unknown tag gives an empty list, not the whole
    // book.
    const Row rows[] = {
        {"__all__", "", {"office", "code", "noted", "linked"}},
        {"__all__", "   \t ", {"office", "code", "noted", "linked"}},
        {"__all__", " Office ", {"office"}},
        {"__all__", "601 550 599", {"code"}},
        {"__all__", "550 5", {"code"}},
        {"__all__", "frequent", {"code"}},
        {"__all__", "常用", {"code"}},
        {"__all__", "WORK", {"office"}},
        {"__all__", "build server", {"noted"}},
        {"__all__", "lab", {"noted"}},
        {"__all__", "BOX.lan:40000", {"noted"}},
        {"__all__", "hunter2", {}},
        {"__all__", "123456789", {}},
        {"__starred__", "", {"office"}},
        {"__connected__", "", {"office"}},
        {"__connected__", "studio", {}},
        {"办公", "", {"office"}},
        {"Lab", "", {"noted"}},
        {"lab", "", {}},
        {"Gone", "", {}},
    };
    // The trace names the filter and the quoted search, so a failing row made of blanks can still
    // be told from the one with an empty search.
    for (const Row& row : rows)
        EXPECT_THAT(deviceIDs(filteredDevices(book, phases, row.filter, row.search)), ElementsAreArray(row.shown))
            << row.filter << " / '" << row.search << "'";
}

TEST(DeviceBookListPresenter, EmptyStatesAndTheVanishedTagThatStaysSelected) {
    const LanguageScope english(AppLanguage::en);
    // With no inputs set, the book is empty and the filter is the default one. This model is kept
    // because the case of no match is compared with its subtitle further down.
    const auto emptyBook = present(DeviceBookListInputs{});
    ASSERT_TRUE(emptyBook.empty);
    EXPECT_EQ(emptyBook.empty->title, "No Devices Yet");
    EXPECT_EQ(emptyBook.empty->subtitle, L10n::t("devices.empty_subtitle"));
    EXPECT_EQ(emptyBook.empty->addButton, "Add Your First Device");

    const std::vector<ManagedRemoteDevice> book{bookDevice("1", "Mac", "10.0.0.1")};
    // The book has a device but the search rules it out. Only the title tells this apart from an
    // empty book; the subtitle and the button stay the same.
    const auto noMatch = present(DeviceBookListInputs{.devices = book, .searchText = "zzz"});
    ASSERT_TRUE(noMatch.empty);
    EXPECT_EQ(noMatch.empty->title, "No Matching Devices");
    EXPECT_EQ(noMatch.empty->subtitle, emptyBook.empty->subtitle);
    EXPECT_EQ(noMatch.empty->addButton, "Add Your First Device");
    // One visible device is enough for the empty state to be absent altogether, so a caller must
    // test the optional before reading a title from it.
    EXPECT_FALSE(present(DeviceBookListInputs{.devices = book}).empty);

    // No device carries "Lab", so there is no chip for it, yet the filter is kept and not turned
    // back into the one for all devices. The list is therefore empty although the book is not, and
    // the text is the one for no match.
    const auto vanished = present(DeviceBookListInputs{.devices = book, .selectedFilter = "Lab"});
    ASSERT_TRUE(vanished.empty);
    EXPECT_EQ(vanished.empty->title, "No Matching Devices");
    for (const auto& chip : vanished.chips) EXPECT_FALSE(chip.selected) << chip.key;
    // Without a chosen filter the first chip, the one for all devices, is selected. This is the
    // counterpart of the loop above, where no chip may be.
    const auto all = present(DeviceBookListInputs{.devices = book});
    EXPECT_TRUE(all.chips.front().selected);
}

TEST(DeviceBookListPresenter, ConnectedChipHidesAConnectingDeviceWhileTheDrawerShows) {
    // The list and the drawer follow different inputs. The chip asks each device's phase and lets
    // only connected ones through, while the drawer follows hasConnectedSessions, so it can show
    // beneath a list that is empty.
    const std::vector<ManagedRemoteDevice> book{bookDevice("1", "Mac", "10.0.0.1")};
    const auto model = present(DeviceBookListInputs{.devices = book,
                                                    .sessionPhases = {{"1", Kind::connecting}},
                                                    .selectedFilter = "__connected__",
                                                    .hasConnectedSessions = true});
    EXPECT_TRUE(model.devices.empty());
    EXPECT_TRUE(model.showsDrawer);
}

// --- drawer geometry and heights --------------------------------------------------------------

TEST(DrawerGeometry, EffectiveHeightAndCollapsedByPageHeight) {
    struct Row {
        double pageHeight, stored, maxHeight, effective;
        bool collapsed;
    };
    // The limit is the page height less 108, but at least 41: 600 gives 492, 200 gives 92, and 120
    // would give 12 and so becomes 41. The stored height is then held between 41 and that limit.
    // Collapsed is judged on the result, below 48: 47 is collapsed and 48 is not. A stored 215 on
    // a page of 120 comes out as 41 and counts as collapsed although the user never closed it.
    const Row rows[] = {
        {600, 215, 492, 215, false}, {200, 215, 92, 92, false}, {120, 215, 41, 41, true},
        {600, 10, 492, 41, true},    {600, 47, 492, 47, true},  {600, 48, 492, 48, false},
        {600, 900, 492, 492, false}, {0, 215, 41, 41, true},
    };
    for (const Row& row : rows) {
        // Only the height in use is computed here; the stored one is an input and stays as it was,
        // so a drawer squeezed by a small page can have its old height back when the page grows.
        const DrawerGeometry g = drawerGeometry(row.pageHeight, row.stored);
        EXPECT_DOUBLE_EQ(g.maxHeight, row.maxHeight) << row.pageHeight << "/" << row.stored;
        EXPECT_DOUBLE_EQ(g.effective, row.effective) << row.pageHeight << "/" << row.stored;
        EXPECT_EQ(g.collapsed, row.collapsed) << row.pageHeight << "/" << row.stored;
    }
}

TEST(DrawerGeometry, DragsMoveTheHeightAndTheLastExpandedOneAbove65) {
    // On a page of 600 the height in use is the stored 215, and the limit is 492. The same
    // geometry serves the three drags below.
    const DrawerGeometry g = drawerGeometry(600, 215);
    // The last expanded height starts at 180, unlike the current height, so the check after the
    // first drag shows that the drag itself wrote the new value.
    DrawerHeights h{.height = 215, .lastExpanded = 180};
    // A drag upwards is negative and makes the drawer taller: 215 + 50 = 265. The first step also
    // records 215 as the start, and 265 is above 65, so it becomes the last expanded height too.
    h = drawerDragged(h, g, -50);
    EXPECT_EQ(h, (DrawerHeights{.height = 265, .lastExpanded = 265, .dragStart = 215}));
    // The start stays that of the drag's beginning, whatever the layout said since.
    h = drawerDragged(h, drawerGeometry(600, 265), -60);
    // The distance counts from the start of the drag, not from the previous step: 215 + 60 = 275.
    // Adding it to the 265 the layout now reports would give 325, and the drawer would run ahead
    // of the pointer.
    EXPECT_EQ(h, (DrawerHeights{.height = 275, .lastExpanded = 275, .dragStart = 215}));
    // The end of a drag must clear the start, or the next drag would count from where this one
    // began.
    h = drawerDragEnded(h);
    EXPECT_FALSE(h.dragStart);

    DrawerHeights down{.height = 215, .lastExpanded = 215};
    // 215 - 155 = 60. The height follows the pointer, but small heights are not remembered as
    // expanded ones; otherwise a drag towards closed would leave the chevron little to open to.
    down = drawerDragged(down, g, 155);
    EXPECT_DOUBLE_EQ(down.height, 60);
    EXPECT_DOUBLE_EQ(down.lastExpanded, 215) << "60 is not above 65";
    // 215 - 400 is negative and is held at 41, the height of the collapsed drawer. The remembered
    // 215 survives, so a later expand returns to it.
    down = drawerDragged(down, g, 400);
    EXPECT_DOUBLE_EQ(down.height, 41);
    EXPECT_DOUBLE_EQ(down.lastExpanded, 215);

    DrawerHeights up{.height = 215, .lastExpanded = 215};
    // 215 + 1000 = 1215 is far above the limit and is cut to 492.
    up = drawerDragged(up, g, -1000);
    EXPECT_DOUBLE_EQ(up.height, 492) << "bounded by maxHeight";
}

TEST(DrawerGeometry, CollapseExpandAndDoubleClick) {
    struct Row {
        const char* what;
        double pageHeight;
        DrawerHeights before;
        bool reset;
        DrawerHeights after;
    };
    // Collapsing stores 41 and remembers the height in use, so a stored 400 on a page of 300
    // leaves 192, since 300 - 108 = 192. Expanding takes the remembered height, raised to at least
    // 140 and cut to the limit, but leaves the remembered value alone: 300 opens at 192 on a small
    // page and can open at 300 later. A stored 10 counts as collapsed and so expands. A double
    // click sets both heights to 215 or to the limit, 250 - 108 = 142 in the last row.
    const Row rows[] = {
        {"collapse 300", 600, {.height = 300, .lastExpanded = 215}, false, {.height = 41, .lastExpanded = 300}},
        {"expand to 300", 600, {.height = 41, .lastExpanded = 300}, false, {.height = 300, .lastExpanded = 300}},
        {"expand bounded", 300, {.height = 41, .lastExpanded = 300}, false, {.height = 192, .lastExpanded = 300}},
        {"expand from 90", 600, {.height = 41, .lastExpanded = 90}, false, {.height = 140, .lastExpanded = 90}},
        {"expand a stored 10", 600, {.height = 10, .lastExpanded = 215}, false, {.height = 215, .lastExpanded = 215}},
        {"collapse a too tall one", 300, {.height = 400, .lastExpanded = 215}, false,
         {.height = 41, .lastExpanded = 192}},
        {"double click", 600, {.height = 41, .lastExpanded = 300}, true, {.height = 215, .lastExpanded = 215}},
        {"double click bounded", 250, {.height = 300, .lastExpanded = 300}, true,
         {.height = 142, .lastExpanded = 142}},
    };
    for (const Row& row : rows) {
        // The geometry must come from the same stored height that is passed on. It tells whether
        // the drawer is collapsed, and thus which way the toggle should go.
        const DrawerGeometry g = drawerGeometry(row.pageHeight, row.before.height);
        const DrawerHeights after = row.reset ? drawerReset(row.before, g) : drawerToggled(row.before, g);
        EXPECT_EQ(after, row.after) << row.what << ": " << after.height << "/" << after.lastExpanded;
    }
}

// --- cards ------------------------------------------------------------------------------------

std::vector<DeviceCardAction> cardActionsOf(const ManagedDeviceCardModel& m) {
    std::vector<DeviceCardAction> out;
    for (const auto& b : m.buttons) out.push_back(b.action);
    return out;
}

TEST(ManagedDeviceCardPresenter, WithoutASessionOrIdleItShowsThePresence) {
    const LanguageScope english(AppLanguage::en);
    // The nine-digit target is there for the grouping check at the end, where it must read 601 550
    // 599. The password and the notes let the tag and the notes line appear.
    ManagedRemoteDevice d = bookDevice("1", "Mac", "601550599");
    d.savedPassword = "pw";
    d.notes = "desk";
    struct Row {
        DeviceOnlineState state;
        const char* text;
        const char* dot;
    };
    const Row rows[] = {{DeviceOnlineState::lanOnline, "LAN Online", "green"},
                        {DeviceOnlineState::wanOnline, "Remote Online", "green"},
                        {DeviceOnlineState::offline, "Offline", "grey"}};
    for (const Row& row : rows) {
        const auto none = present(ManagedDeviceCardInputs{.device = d, .onlineState = row.state});
        // An idle session must give the same card as no session. It is also marked selected, which
        // shows that selection alone does not change the border: that takes a connected session.
        const auto idle = present(ManagedDeviceCardInputs{
            .device = d, .session = snap("1", Kind::idle), .onlineState = row.state, .isSelectedSession = true});
        // Both models go through the same checks, so a difference between no session and an idle
        // one fails for the field that differs.
        for (const auto* m : {&none, &idle}) {
            EXPECT_EQ(m->status.kind, DeviceCardStatusKind::presence);
            EXPECT_EQ(m->status.text, row.text);
            // The expected value is wrapped in an optional, so a missing dot fails the comparison
            // and nothing is read from an empty optional.
            EXPECT_EQ(m->status.dot, std::optional<std::string_view>(row.dot));
            EXPECT_EQ(m->savedPasswordTag, std::optional<std::string>("· Password saved"));
            EXPECT_EQ(m->notes, std::optional<std::string>("desk"));
            EXPECT_EQ(m->border, DeviceCardBorder::faint);
            EXPECT_FALSE(m->ticking);
            EXPECT_THAT(cardActionsOf(*m), ElementsAre(DeviceCardAction::connectApps, DeviceCardAction::connectDesktop,
                                                 DeviceCardAction::diagnose, DeviceCardAction::edit));
        }
        EXPECT_EQ(none.formattedTarget, "601 550 599");
        EXPECT_EQ(none.buttons[0].text, "Connect");
        EXPECT_EQ(none.buttons[1].text, "Desktop");
        EXPECT_EQ(none.buttons[2].text, "") << "the link check shows its symbol alone";
        EXPECT_EQ(none.buttons[2].help, "Link Check");
    }
}

TEST(ManagedDeviceCardPresenter, ErrorShowsTheMessageAndHidesThePasswordTag) {
    const LanguageScope english(AppLanguage::en);
    ManagedRemoteDevice d = bookDevice("1", "Mac", "10.0.0.1");
    d.savedPassword = "pw";
    d.notes = "desk";
    // The message comes from the session's phase and must appear twice, as the status text and as
    // the tooltip.
    const auto m = present(ManagedDeviceCardInputs{.device = d, .session = snap("1", Kind::error, "Refused")});
    EXPECT_EQ(m.status.kind, DeviceCardStatusKind::error);
    EXPECT_EQ(m.status.text, "Refused");
    EXPECT_EQ(m.status.tooltip, std::optional<std::string>("Refused"));
    // A password is saved, yet its tag is left out while the error is shown. The notes stay,
    // unlike on a connecting card, where both are left out.
    EXPECT_FALSE(m.savedPasswordTag);
    EXPECT_EQ(m.notes, std::optional<std::string>("desk"));
    // After a failure the card offers the same four actions as without a session, so the user can
    // connect again straight from it.
    EXPECT_THAT(cardActionsOf(m), ElementsAre(DeviceCardAction::connectApps, DeviceCardAction::connectDesktop,
                                        DeviceCardAction::diagnose, DeviceCardAction::edit));
}

TEST(ManagedDeviceCardPresenter, ConnectingCountsWholeSecondsAndOffersCancelAndEdit) {
    const LanguageScope english(AppLanguage::en);
    ManagedRemoteDevice d = bookDevice("1", "Mac", "10.0.0.1");
    d.savedPassword = "pw";
    d.notes = "desk";
    // Zero seconds gives no elapsed text at all, not "(0s)"; counting shows from the first whole
    // second on.
    const std::pair<std::int64_t, std::optional<std::string>> rows[] = {
        {0, std::nullopt}, {1, "(1s)"}, {2, "(2s)"}, {12, "(12s)"}};
    for (const auto& [seconds, elapsed] : rows) {
        SessionSnapshot s = snap("1", Kind::connecting);
        // While connecting, the text comes from statusMessage, not from the phase's own message,
        // which snap leaves empty here.
        s.statusMessage = "Punching through";
        s.elapsedConnectingSeconds = seconds;
        const auto m = present(ManagedDeviceCardInputs{.device = d, .session = s});
        EXPECT_EQ(m.status.kind, DeviceCardStatusKind::connecting);
        EXPECT_EQ(m.status.text, "Punching through");
        EXPECT_EQ(m.status.elapsed, elapsed) << seconds;
        EXPECT_TRUE(m.ticking);
        EXPECT_FALSE(m.savedPasswordTag);
        EXPECT_FALSE(m.notes);
        // Cancelling is the ordinary disconnect action under another label, so code that handles
        // the buttons needs no case of its own for it. Both connect buttons and the link check are
        // absent during the attempt.
        EXPECT_THAT(cardActionsOf(m), ElementsAre(DeviceCardAction::disconnect, DeviceCardAction::edit));
        EXPECT_EQ(m.buttons[0].text, "Cancel");
        EXPECT_TRUE(m.buttons[0].destructive);
    }
}

TEST(ManagedDeviceCardPresenter, ConnectedShowsTheBadgeTheFrameAndTheAppsCount) {
    const LanguageScope english(AppLanguage::en);
    ManagedRemoteDevice d = bookDevice("1", "Mac", "10.0.0.1");
    d.savedPassword = "pw";
    struct Row {
        const char* badge;
        bool selected;
        const char* text;
        DeviceCardBorder border;
    };
    // An empty badge falls back to the word "Connected" after "Active · ". The second row changes
    // badge and selection together; the text follows the badge and the border follows the
    // selection.
    const Row rows[] = {{"", false, "Active · Connected", DeviceCardBorder::connected},
                        {"LAN P2P", true, "Active · LAN P2P", DeviceCardBorder::selected}};
    for (const Row& row : rows) {
        SessionSnapshot s = snap("1", Kind::connected);
        s.linkBadge = row.badge;
        const auto m = present(ManagedDeviceCardInputs{.device = d, .session = s, .isSelectedSession = row.selected});
        EXPECT_EQ(m.status.text, row.text);
        EXPECT_EQ(m.border, row.border);
        EXPECT_TRUE(m.connected);
        EXPECT_FALSE(m.savedPasswordTag);
        // Connected, the first button selects the session where it would otherwise connect, and
        // disconnect takes the last place. Link check and edit are no longer among the buttons.
        EXPECT_THAT(cardActionsOf(m), ElementsAre(DeviceCardAction::selectSession, DeviceCardAction::connectDesktop,
                                            DeviceCardAction::disconnect));
        EXPECT_EQ(m.buttons[0].text, "Apps (0)");
    }
    // The number on the first button is the count of the session's remote apps: none gives "Apps
    // (0)" in the loop above, and two give "Apps (2)".
    SessionSnapshot withApps = snap("1", Kind::connected);
    withApps.remoteApps = {summary("a", "A", 1), summary("b", "B", 2)};
    EXPECT_EQ(present(ManagedDeviceCardInputs{.device = d, .session = withApps}).buttons[0].text, "Apps (2)");
    EXPECT_EQ(present(ManagedDeviceCardInputs{.device = d, .session = snap("1", Kind::connecting),
                                              .isSelectedSession = true})
                  .border,
              DeviceCardBorder::faint)
        << "selected but not connected keeps the faint border";
}

TEST(ManagedDeviceCardPresenter, StarAndMenu) {
    const LanguageScope english(AppLanguage::en);
    ManagedRemoteDevice d = bookDevice("1", "Mac", "10.0.0.1", "Lab");
    // Presented before the star is set, so this model holds the symbol and the name for a device
    // that is not a favourite. The menu texts further down are read from it too.
    const auto plain = present(ManagedDeviceCardInputs{.device = d});
    EXPECT_EQ(plain.starSymbol, "star");
    EXPECT_EQ(plain.starName, "Pin to top of Frequent list");
    EXPECT_EQ(plain.group, "Lab");
    d.isFavorite = true;
    EXPECT_EQ(present(ManagedDeviceCardInputs{.device = d}).starSymbol, "star.fill");
    EXPECT_EQ(plain.menu.accessibleName, "More Actions");
    EXPECT_EQ(plain.menu.diagnose, "Link Check");
    EXPECT_EQ(plain.menu.edit, "Edit Alias & Password");
    EXPECT_EQ(plain.menu.copyAddress, "Copy Address / Code");
    EXPECT_EQ(plain.menu.remove, "Remove Device");
}

// --- drawer -----------------------------------------------------------------------------------

TEST(MultiHostAppDrawerPresenter, ActiveSessionPassesOverAnIdleFailedOrMissingSelection) {
    // Two connected sessions, with "a" first. When the selection cannot be used, the first of this
    // list must be taken, so "a" in a row means the fallback was used.
    const std::vector<SessionSnapshot> connected{snap("a", Kind::connected), snap("b", Kind::connected)};
    struct Row {
        const char* what;
        std::optional<SessionSnapshot> selected;
        std::vector<SessionSnapshot> connected;
        std::optional<std::string> active;
    };
    // A selection counts while it is connected or connecting; idle, failed or missing, it gives
    // way to the first session in the list. In the connecting row "c" stands second, so the answer
    // "c" can only come from the selection. With neither selection nor sessions there is no active
    // one.
    const Row rows[] = {
        {"selected connected", snap("b", Kind::connected), connected, "b"},
        {"selected idle", snap("c", Kind::idle), connected, "a"},
        {"selected failed", snap("c", Kind::error, "x"), connected, "a"},
        {"selection gone", std::nullopt, connected, "a"},
        {"selected connecting beside a connected one", snap("c", Kind::connecting),
         {snap("a", Kind::connected), snap("c", Kind::connecting)}, "c"},
        {"none at all", std::nullopt, {}, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto model = present(MultiHostAppDrawerInputs{.selected = row.selected, .connected = row.connected});
        EXPECT_EQ(model.activeSessionID, row.active) << row.what;
        // The chip's mark must follow the session that was settled on, not the raw selection: with
        // an idle "c" selected, chip "a" is the marked one.
        for (const auto& chip : model.chips) EXPECT_EQ(chip.active, chip.sessionID == row.active) << row.what;
    }
}

TEST(MultiHostAppDrawerPresenter, HeaderByCollapsedStateAndSessions) {
    const LanguageScope english(AppLanguage::en);
    // With no sessions the header still has its title and its divider, but there is nothing to
    // refresh and no content.
    const auto none = present(MultiHostAppDrawerInputs{});
    EXPECT_EQ(none.title, "Multi-Host Dock:");
    EXPECT_TRUE(none.chips.empty());
    EXPECT_FALSE(none.refreshApps);
    EXPECT_TRUE(none.showsDivider);
    EXPECT_EQ(none.content.kind, DrawerContentKind::none);

    SessionSnapshot a = snap("a", Kind::connected);
    a.linkBadge = "LAN";
    const SessionSnapshot b = snap("b", Kind::connecting);
    // No selection is given, so the chips and the refresh button depend on the list alone. The
    // list may hold a connecting session beside a connected one; the dot tells them apart, orange
    // and green.
    const auto open = present(MultiHostAppDrawerInputs{.connected = {a, b}});
    EXPECT_EQ(open.refreshApps, std::optional<std::string>("Refresh Apps"));
    EXPECT_EQ(open.chevronSymbol, std::optional<std::string_view>("chevron.down"));
    EXPECT_EQ(open.chevronHelp, "Collapse Multi-Host Dock");
    ASSERT_EQ(open.chips.size(), 2u);
    EXPECT_EQ(open.chips[0].dot, "green");
    EXPECT_EQ(open.chips[0].badge, std::optional<std::string>("LAN"));
    EXPECT_EQ(open.chips[1].dot, "orange");
    EXPECT_FALSE(open.chips[1].badge) << "an empty badge shows dot and alias only";

    // The same sessions, collapsed: content, divider and refresh go, while both chips stay, so the
    // sessions can still be seen in the bar. The chevron turns upwards and its help offers to
    // expand.
    const auto shut = present(MultiHostAppDrawerInputs{.connected = {a, b}, .isCollapsed = true});
    EXPECT_FALSE(shut.refreshApps);
    EXPECT_FALSE(shut.showsDivider);
    EXPECT_EQ(shut.content.kind, DrawerContentKind::none);
    EXPECT_EQ(shut.chevronSymbol, std::optional<std::string_view>("chevron.up"));
    EXPECT_EQ(shut.chevronHelp, "Expand Multi-Host Dock");
    EXPECT_EQ(shut.chips.size(), 2u);

    // Without a toggle the symbol is absent, not empty, even though the drawer is open and has a
    // session.
    EXPECT_FALSE(present(MultiHostAppDrawerInputs{.connected = {a}, .hasToggle = false}).chevronSymbol);
}

TEST(MultiHostAppDrawerPresenter, ContentOfOneSession) {
    const LanguageScope english(AppLanguage::en);
    SessionSnapshot connecting = snap("a", Kind::connecting);
    connecting.statusMessage = "Handshake";
    // An app list is present although the session is still connecting, as after a lost link. The
    // phase must be asked before the list, or the old tiles would show in place of the progress
    // text.
    connecting.remoteApps = {summary("x", "X", 1)};
    const auto c = drawerContent(connecting);
    EXPECT_EQ(c.kind, DrawerContentKind::connecting) << "connecting wins over a list already there";
    EXPECT_EQ(c.text, "Connecting to Host a: Handshake");

    // Connected with an empty list means loading, not a host without apps: the content has no
    // separate state for the latter here.
    const auto loading = drawerContent(snap("a", Kind::connected));
    EXPECT_EQ(loading.kind, DrawerContentKind::loading);
    EXPECT_EQ(loading.text, L10n::f("drawer.loading_apps", "Host a"));

    SessionSnapshot apps = snap("a", Kind::connected);
    // Tile ids join bundle and pid, "org.gimp-10" and "org.gimp-11", since the bundle alone would
    // give two tiles the same id. The third app has no window and must still get a tile.
    apps.remoteApps = {summary("org.gimp", "GIMP", 10, 2), summary("org.gimp", "GIMP", 11, 1), summary("xterm", "XTerm", 12, 0)};
    // Icons are looked up by bundle, not by tile, so the first tile has one and the third, whose
    // bundle is not in the set, has none.
    apps.iconBundleIDs = {"org.gimp"};
    const auto grid = drawerContent(apps);
    ASSERT_EQ(grid.kind, DrawerContentKind::apps);
    ASSERT_EQ(grid.tiles.size(), 3u) << "two instances of one app are two tiles";
    EXPECT_EQ(grid.tiles[0].id, "org.gimp-10");
    EXPECT_EQ(grid.tiles[1].id, "org.gimp-11");
    EXPECT_EQ(grid.tiles[0].windows, "2 window(s)");
    EXPECT_EQ(grid.tiles[2].windows, "0 window(s)");
    EXPECT_TRUE(grid.tiles[0].hasCompositedIcon);
    EXPECT_FALSE(grid.tiles[2].hasCompositedIcon);
    EXPECT_EQ(grid.tiles[2].open, "Open");
}

}  // namespace
}  // namespace quorvi::app::testing
