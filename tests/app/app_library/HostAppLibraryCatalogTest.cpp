// The host's application list: the full desktop first, running applications in recent-use and
// on-screen order with their windows and hints, other processes' capturable windows as groups,
// installed applications last; the owners it may show; icons and what it records of the list.
#include "CatalogRig.hpp"

#include <QBuffer>
#include <QByteArray>

namespace quorvi::app {
namespace {

using namespace testing_support;
using platform::Rect;

// Bytes that are no PNG leave a null image of size 0 by 0, so bad data shows up in the caller's
// size check.
QImage decodePNG(const std::string& b64) {
    QImage image;
    image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(b64)), "PNG");
    return image;
}

// The rig's processes are running here, but none owns a window and none was activated, which is
// why they do not appear.
TEST_F(CatalogTest, WithNothingRunningTheFullDesktopStandsAlone) {
    const auto apps = list();
    ASSERT_EQ(apps.size(), 1u);
    const RemoteAppSummary& desktop = apps.front();
    EXPECT_EQ(desktop.bundle_id, "__quorvi_full_desktop__");
    EXPECT_EQ(desktop.name, "Full Desktop (testhost)");
    EXPECT_EQ(desktop.english_name, "Full Desktop");
    EXPECT_EQ(desktop.window_count, 1u);
    EXPECT_TRUE(desktop.cannot_quit);
    EXPECT_EQ(desktop.mru_rank, 0u);
    ASSERT_TRUE(desktop.icon_png_b64);
    // The rig's desktop image is 64 pixels wide, so this also shows that small icons are scaled up
    // to 128.
    EXPECT_EQ(decodePNG(*desktop.icon_png_b64).size(), QSize(128, 128));
    // The desktop is an entry of the returned list but not of the applications recorded for later
    // lookup.
    EXPECT_TRUE(catalog().lastListed().applications.empty());
}

TEST_F(CatalogTest, RecentlyActivatedFirstThenOnScreenOrderThenWindowlessByName) {
    // 100 was activated last but shows no window of its own (its only window is too small to list
    // untrusted); 101 stands behind 102; 103 and 104 have only minimised windows.
    permissions.accessibility = false;
    // Takes the window by value and returns the changed copy, so it can wrap win() inside the list
    // below.
    auto minimised = [](platform::WindowInfo w) {
        w.minimised = true;
        w.viewable = false;
        return w;
    };
    server.setWindows({win(1, 102, {0, 0, 400, 300}, "front"), win(2, 100, {0, 0, 90, 70}, "tiny"),
                       win(3, 101, {0, 0, 400, 300}, "back"), minimised(win(4, 104, {0, 0, 400, 300})),
                       minimised(win(5, 103, {0, 0, 400, 300}))});
    // The names run against the pids, so App104 (Alpha) ahead of App103 (Zulu) cannot come from
    // sorting by pid.
    entry("App103", "Zulu");
    entry("App104", "Alpha");
    catalog().recordActivated(100);
    const auto apps = list();
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"__quorvi_full_desktop__", "App100", "App102", "App101", "App104",
                                                   "App103"}));
    // The rank equals the place in the list; the desktop holds 0, so applications start at 1.
    for (std::size_t i = 1; i < apps.size(); ++i) EXPECT_EQ(apps[i].mru_rank, i) << apps[i].bundle_id;
    // Being activated is enough to be listed: the 90 by 70 window is under the limit and is not
    // counted.
    EXPECT_EQ(find(apps, "App100")->window_count, 0u);
}

TEST_F(CatalogTest, RecentOrderKeepsOneEntryPerProcessAndTheLast128) {
    catalog().recordActivated(5);
    catalog().recordActivated(6);
    catalog().recordActivated(5);
    // Newest first: recording 5 again moves it to the front instead of adding a second 5.
    EXPECT_EQ(catalog().recentPIDs(), (std::vector<std::int32_t>{5, 6}));
    // 1000 to 1128 is 129 pids, one more than is kept. 5, 6 and then 1000 fall off the end, which
    // leaves 1001 as the oldest.
    for (std::int32_t pid = 1000; pid < 1129; ++pid) catalog().recordActivated(pid);
    ASSERT_EQ(catalog().recentPIDs().size(), 128u);
    EXPECT_EQ(catalog().recentPIDs().front(), 1128);
    EXPECT_EQ(catalog().recentPIDs().back(), 1001);
    // Zero and negative pids name no process and are ignored, so 1128 stays in front.
    catalog().recordActivated(0);
    catalog().recordActivated(-3);
    EXPECT_EQ(catalog().recentPIDs().front(), 1128);
}

// One row of the table: `change` alters a plain window on the main display, and `hint` is what the
// list must then say, empty for no hint.
struct HintCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits only.
    std::string name;
    std::function<void(platform::WindowInfo&)> change;
    std::string hint;
};

// CatalogTest already is a ::testing::Test, so only the parameter interface is added to it.
class LocationHints : public CatalogTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(LocationHints, FollowTheWindowsPlace) {
    // A second display on the right, the virtual display (id 7) below the main one.
    screens = platform::FakeScreens{
        {platform::ScreenInfo{.id = 1, .main = true, .x = 0, .y = 0, .width = 1920, .height = 1080, .name = "DP-1"},
         platform::ScreenInfo{.id = 2, .main = false, .x = 1920, .y = 0, .width = 1280, .height = 1024, .name = "DP-2"},
         platform::ScreenInfo{.id = 7, .main = false, .x = 0, .y = 1080, .width = 1600, .height = 900,
                              .name = "Quorvi Virtual Display"}}};
    // The centre is (400, 300), on the main display. Rows that leave the bounds alone therefore
    // test the window's state and not its place.
    auto w = win(1, 100, {100, 100, 600, 400}, "doc");
    GetParam().change(w);
    server.setWindows({w});
    // 7 is passed as the virtual display, which tells it from display 2, an ordinary second one.
    const auto apps = list(false, 7);
    const RemoteAppSummary* app = find(apps, "App100");
    ASSERT_TRUE(app);
    ASSERT_EQ(app->windows.size(), 1u);
    EXPECT_EQ(app->windows[0].location_hint, GetParam().hint);
    // The flag goes with the minimised row alone; the other rows must leave it false.
    EXPECT_EQ(app->windows[0].is_minimized, GetParam().hint == "已最小化");
}

// In table order, the hints that are not empty read "minimised", "full screen", "other desktop",
// "virtual display" and "external display". They are expected in Chinese although the rig's
// language is "en". The last two rows move the centre to (600, 1500), inside display 7 (y from
// 1080 to 1980), and to (2400, 400), inside display 2 (x from 1920 to 3200).
INSTANTIATE_TEST_SUITE_P(
    Table, LocationHints,
    ::testing::Values(HintCase{"OnMain", [](platform::WindowInfo&) {}, ""},
                      HintCase{"Minimised",
                               [](platform::WindowInfo& w) {
                                   w.minimised = true;
                                   w.viewable = false;
                               },
                               "已最小化"},
                      HintCase{"FullScreen", [](platform::WindowInfo& w) { w.fullScreen = true; }, "全屏"},
                      HintCase{"OtherDesktop",
                               [](platform::WindowInfo& w) {
                                   // The rig shows desktop 0, so a window on desktop 1 is not
                                   // viewable, yet it must not be taken for a minimised one.
                                   w.desktop = 1;
                                   w.viewable = false;
                               },
                               "其他桌面"},
                      HintCase{"Sticky", [](platform::WindowInfo& w) { w.desktop = platform::kAllDesktops; }, ""},
                      HintCase{"CentreOnVirtualDisplay", [](platform::WindowInfo& w) { w.bounds = {200, 1200, 800, 600}; },
                               "虚拟屏"},
                      HintCase{"CentreOnSecondDisplay", [](platform::WindowInfo& w) { w.bounds = {2000, 100, 800, 600}; },
                               "外接屏"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CatalogTest, UntrustedListsOnlyOnScreenWindowsOfAtLeast100By80WithoutHints) {
    permissions.accessibility = false;
    auto hidden = win(4, 100, {0, 0, 400, 300}, "hidden");
    hidden.minimised = true;
    hidden.viewable = false;
    auto full = win(5, 100, {0, 0, 1920, 1080}, "full");
    full.fullScreen = true;
    // Window 1 has exactly the smallest size, window 2 lacks one row, and window 3 lacks one
    // column although it is tall enough. Window 4 is big enough but minimised.
    server.setWindows({win(1, 100, {0, 0, 100, 80}, "edge"), win(2, 100, {0, 0, 100, 79}, "short"),
                       win(3, 100, {0, 0, 99, 300}, "narrow"), hidden, full});
    const auto apps = list();
    const RemoteAppSummary* app = find(apps, "App100");
    ASSERT_TRUE(app);
    std::vector<std::uint32_t> listed;
    for (const auto& w : app->windows) {
        listed.push_back(w.window_id);
        EXPECT_EQ(w.location_hint, "");
        EXPECT_FALSE(w.is_minimized);
        // Window 5 does fill the screen, but without the permission the list does not say so.
        EXPECT_FALSE(w.is_fullscreen);
    }
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{1, 5}));
}

TEST_F(CatalogTest, WindowsSortByOnScreenOrderAndUntitledOnesTakeTheApplicationsName) {
    entry("App100", "Editor");
    auto minimised = win(9, 100, {0, 0, 500, 400}, "");
    minimised.minimised = true;
    minimised.viewable = false;
    // The minimised window 9 stands ahead of 7 and 3 here, so finding it last below shows that
    // windows on screen go first. The titles cover one that is only white space and one that needs
    // trimming.
    server.setWindows({win(1, 101, {0, 0, 500, 400}, "other"), minimised, win(7, 100, {0, 0, 500, 400}, "  \n"),
                       win(3, 100, {0, 0, 500, 400}, " Notes \t")});
    const auto apps = list();
    const RemoteAppSummary* app = find(apps, "App100");
    ASSERT_TRUE(app);
    ASSERT_EQ(app->windows.size(), 3u);
    EXPECT_EQ(app->windows[0].window_id, 7u);
    // The title of window 7 is empty once trimmed, so the name from the desktop entry stands in,
    // as it does for window 9 with no title at all.
    EXPECT_EQ(app->windows[0].title, "Editor");
    EXPECT_EQ(app->windows[1].window_id, 3u);
    EXPECT_EQ(app->windows[1].title, "Notes");
    EXPECT_EQ(app->windows[2].window_id, 9u);
    EXPECT_EQ(app->windows[2].title, "Editor");
    EXPECT_EQ(app->name, "Editor");
    EXPECT_EQ(app->pid, 100u);
    EXPECT_FALSE(app->cannot_quit);
}

TEST_F(CatalogTest, OurOwnProxiesAndOtherUsersWindowsAreNeverListed) {
    // Process 200 runs from another path but has our executable's two numbers; process 300 belongs
    // to another user.
    processes.setEntries({process(kSelfPID, kUser, kOurExecutable), process(100),
                          process(200, kUser, platform::ExecutableFile{"/tmp/copy/quorvi", 8, 4242}),
                          process(300, 65534u)});
    // An unmanaged window on a raised layer would be listed as a group, not as an application
    // window, so another user's windows are checked on both paths.
    auto panel = win(4, 300, {0, 0, 400, 300}, "nobody's panel");
    panel.layer = 20;
    panel.managed = false;
    server.setWindows({win(1, kSelfPID, {0, 0, 400, 300}, "our panel"), win(2, 200, {0, 0, 400, 300}, "proxy"),
                       win(3, 300, {0, 0, 400, 300}, "nobody"), panel, win(5, 100, {0, 0, 400, 300}, "mine")});
    const auto apps = list();
    // App100 is the control: a window of the same user's ordinary process still gets through.
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"__quorvi_full_desktop__", "App100"}));
}

TEST_F(CatalogTest, OwnersOfTheDesktopCannotBeQuit) {
    // Process 100 owns both a desktop window and an ordinary one. The ordinary window puts it in
    // the list; the desktop window is what bars quitting it.
    auto desktop = win(1, 100, {0, 0, 1920, 1080}, "desktop");
    desktop.type = platform::WindowType::desktop;
    desktop.layer = -1000;
    server.setWindows({win(2, 100, {0, 0, 500, 400}, "files"), win(3, 101, {0, 0, 500, 400}, "other"), desktop});
    const auto apps = list();
    ASSERT_TRUE(find(apps, "App100"));
    EXPECT_TRUE(find(apps, "App100")->cannot_quit);
    // Its desktop window is not one of its listed windows.
    EXPECT_EQ(find(apps, "App100")->windows.size(), 1u);
    // Process 101 differs only in owning no desktop window, so it can be quit.
    EXPECT_FALSE(find(apps, "App101")->cannot_quit);
}

TEST_F(CatalogTest, OtherProcessesCapturableWindowsFormGroupsByTheirId) {
    // 101 and 102 own only windows that are not regular (no layer-0 managed window): groups. 102's
    // windows name no application (empty id).
    auto utility = [](platform::WindowInfo w, std::string appId) {
        w.managed = false;
        w.layer = 3;
        w.appId = appId;
        w.wmClass = appId;
        w.wmInstance = appId;
        return w;
    };
    // Window 4 is 99 high and is left out, although an application's window may be as low as 80 in
    // the untrusted list: groups have a stricter limit.
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "main"), utility(win(2, 101, {0, 0, 300, 200}, "Share Sheet"), "com.Example.APPEX.share"),
                       utility(win(3, 102, {0, 0, 300, 200}, "nameless"), ""),
                       utility(win(4, 102, {0, 0, 300, 99}, "too short"), "")});
    const auto apps = list();
    const RemoteAppSummary* appex = find(apps, "com.Example.APPEX.share");
    ASSERT_TRUE(appex);
    // No desktop entry exists for this id, so the group is named after its window.
    EXPECT_EQ(appex->name, "Share Sheet");
    EXPECT_EQ(appex->pid, 101u);
    EXPECT_EQ(appex->window_count, 1u);
    EXPECT_FALSE(appex->cannot_quit);
    // An empty id is a valid key: the group is listed and can be found by it.
    const RemoteAppSummary* nameless = find(apps, "");
    ASSERT_TRUE(nameless);
    ASSERT_EQ(nameless->windows.size(), 1u);
    EXPECT_EQ(nameless->windows[0].window_id, 3u);
    EXPECT_EQ(nameless->pid, 102u);
    // Only the presence of the icon field is checked, not that it holds a picture.
    ASSERT_TRUE(nameless->icon_png_b64);
    // Listed for the actions with their processes as they were.
    const auto& listed = catalog().lastListed();
    const ListedApplication* group = listed.find("com.Example.APPEX.share", 101);
    ASSERT_TRUE(group);
    // The second number is the start time the rig gives pid 101: 5000 + 101.
    EXPECT_EQ(group->processes, (std::vector<ListedProcess>{{101, 5101}}));
    EXPECT_EQ(group->windows, (std::vector<std::uint32_t>{2}));
    // Compares pointers: both lookups must lead to the same record, not merely to equal ones.
    EXPECT_EQ(listed.owningWindow(1), listed.find("App100", 100));
    // A window that was left out of the list has no owner in the record either.
    EXPECT_EQ(listed.owningWindow(4), nullptr);
}

TEST_F(CatalogTest, AHelpersWindowShowsItsOwnIconElseItsEntrysIcon) {
    const auto iconFile = folder / "share.png";
    // Checked at once, because without the file the row that expects red would fail for the wrong
    // reason.
    ASSERT_TRUE(square(48, Qt::red).save(QString::fromStdString(iconFile.string()), "PNG"));
    entry("com.Example.APPEX.share", "Share", "Icon=" + iconFile.string() + "\n");
    auto sheet = win(2, 101, {0, 0, 300, 200}, "Share Sheet");
    // These two settings make process 101 a helper with a group, not an application.
    sheet.managed = false;
    sheet.layer = 3;
    sheet.appId = sheet.wmClass = sheet.wmInstance = "com.Example.APPEX.share";
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "main"), sheet});
    struct Row {
        const char* name;
        QImage windowIcon;
        QColor shown;
    };
    // The rows run in order against one catalog and one window, so each also tests what the row
    // before left behind. The transparent icon must give way to the entry's red one, and yellow
    // must replace the green shown first, so an icon kept under the id alone would fail.
    for (const Row& row : {Row{"its own icon", square(256, Qt::green), QColor(Qt::green)},
                           Row{"a fully transparent icon is none", square(256, Qt::transparent), QColor(Qt::red)},
                           Row{"its own icon again, not the one shown before", square(64, Qt::yellow),
                               QColor(Qt::yellow)}}) {
        SCOPED_TRACE(row.name);
        server.setIcon(2, row.windowIcon);
        const auto apps = list();
        const RemoteAppSummary* appex = find(apps, "com.Example.APPEX.share");
        ASSERT_TRUE(appex && appex->icon_png_b64);
        // The entry is called "Share", but it lends the group only its icon; the name still comes
        // from the window.
        EXPECT_EQ(appex->name, "Share Sheet");
        const QImage shown = decodePNG(*appex->icon_png_b64);
        ASSERT_EQ(shown.size(), QSize(128, 128));
        // The centre lies well away from the borders, where scaling could blend colours.
        EXPECT_EQ(shown.pixelColor(64, 64), row.shown);
    }
}

TEST_F(CatalogTest, WithoutTheCapturableListTheDesktopAndApplicationsAreStillListed) {
    capturePermitted = false;
    entry("Viewer", "Viewer");
    // Process 101 has only this window, so without the capturable list it has no way into the
    // result.
    auto utility = win(2, 101, {0, 0, 300, 200}, "sheet");
    utility.managed = false;
    utility.layer = 3;
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "main"), utility});
    // App101's absence shows that the groups are gone, while the desktop, the application and the
    // installed entry do not depend on them.
    EXPECT_EQ(ids(list(true)), (std::vector<std::string>{"__quorvi_full_desktop__", "App100", "Viewer"}));
}

TEST_F(CatalogTest, InstalledApplicationsFollowByNameWithoutHiddenOnesOrRunningOnes) {
    // Process 100 has a window below, so this entry must not appear a second time as installed.
    entry("App100", "Running");
    entry("zeta", "zeta");
    entry("Beta", "Beta");
    // The rig's language is "en", so the German name must not be used.
    entry("alpha", "alpha", "Name[de]=Alfa\n");
    entry("secret", "Secret", "NoDisplay=true\n");
    entry("gone", "Gone", "Hidden=true\n");
    // TryExec is tested both ways: as a full path that does not exist, and as a bare name looked
    // up in the rig's search path. The "sh" entry is the positive case and needs a shell in
    // /usr/bin or /bin on the test machine.
    entry("missing", "Missing", "TryExec=/nonexistent/tool\n");
    entry("bare", "Bare", "TryExec=no-such-tool-anywhere\n");
    entry("shell", "Shell", "TryExec=sh\n");
    // Our own entry and those of our proxies are left out by their ids; neither is marked hidden.
    entry("quorvi", "Quorvi");
    entry("quorvi-proxy-abc-g1", "Proxy");
    // The same id in a later folder: the first folder's entry stands.
    entry("Beta", "Beta Later", {}, folder / "second");
    // Present in the second folder alone, which shows that this folder is read at all.
    entry("twice", "Second folder", {}, folder / "second");
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "main")});
    const auto apps = list(true);
    // The order goes by name without regard to case: alpha, Beta, Second folder, Shell, zeta. That
    // is why the id "twice" comes before "shell".
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"__quorvi_full_desktop__", "App100", "alpha", "Beta", "twice",
                                                   "shell", "zeta"}));
    const RemoteAppSummary* beta = find(apps, "Beta");
    EXPECT_EQ(beta->name, "Beta");
    EXPECT_TRUE(beta->is_installed_only);
    EXPECT_EQ(beta->pid, 0u);
    EXPECT_EQ(beta->window_count, 0u);
    // Ranks belong to running applications; an installed one keeps 0 wherever it stands.
    EXPECT_EQ(beta->mru_rank, 0u);
    ASSERT_TRUE(beta->icon_png_b64);
    // Present but empty, which differs from a missing field.
    EXPECT_EQ(*beta->icon_png_b64, "");
    // Asked without them: none.
    EXPECT_EQ(ids(list(false)), (std::vector<std::string>{"__quorvi_full_desktop__", "App100"}));
}

TEST_F(CatalogTest, InstalledApplicationsAreReadAgainOnlyAfter45Seconds) {
    entry("first", "First");
    EXPECT_EQ(ids(list(true)), (std::vector<std::string>{"__quorvi_full_desktop__", "first"}));
    entry("second", "Second");
    // The second entry is already on disk, but at 44 seconds the earlier reading still stands. The
    // time comes from the rig's manual clock, so nothing waits.
    timers.advance(std::chrono::seconds(44));
    EXPECT_EQ(ids(list(true)), (std::vector<std::string>{"__quorvi_full_desktop__", "first"}));
    // The total is now exactly 45 seconds, which already counts as expired.
    timers.advance(std::chrono::seconds(1));
    EXPECT_EQ(ids(list(true)), (std::vector<std::string>{"__quorvi_full_desktop__", "first", "second"}));
}

TEST_F(CatalogTest, IconsComeFromTheEntryElseTheWindowAndAreEncodedOnce) {
    const auto iconFile = folder / "editor.png";
    ASSERT_TRUE(square(48, Qt::red).save(QString::fromStdString(iconFile.string()), "PNG"));
    entry("App100", "Editor", "Icon=" + iconFile.string() + "\n");
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "doc"), win(2, 101, {0, 0, 500, 400}, "term")});
    // Application 100 has both an entry icon (red) and a window icon (green), and 101 only a
    // window icon, so the colour found tells the source.
    server.setIcon(1, square(256, Qt::green));
    server.setIcon(2, square(256, Qt::green));
    const auto first = list();
    const QImage editor = decodePNG(*find(first, "App100")->icon_png_b64);
    ASSERT_EQ(editor.size(), QSize(128, 128));
    // For an application the entry's icon wins over the window's, the reverse of the order for a
    // helper's group.
    EXPECT_EQ(editor.pixelColor(64, 64), QColor(Qt::red));
    const QImage terminal = decodePNG(*find(first, "App101")->icon_png_b64);
    ASSERT_EQ(terminal.size(), QSize(128, 128));
    EXPECT_EQ(terminal.pixelColor(64, 64), QColor(Qt::green));
    // Counted after the first list, so what the second list adds can be told apart; equal counts
    // mean that it asked the window server for no icon.
    const int reads = server.iconCount();
    const auto second = list();
    EXPECT_EQ(*find(second, "App101")->icon_png_b64, *find(first, "App101")->icon_png_b64);
    EXPECT_EQ(server.iconCount(), reads);
}

TEST_F(CatalogTest, AnIconThatCannotBeHadIsEmptyAndAskedForAgain) {
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "doc")});
    // `find` points into the temporary list, which lives until the end of this statement, so the
    // icon must be read here.
    EXPECT_EQ(*find(list(), "App100")->icon_png_b64, "");
    // The empty result must not have been remembered, or the icon set now would not show.
    server.setIcon(1, square(32, Qt::yellow));
    EXPECT_EQ(decodePNG(*find(list(), "App100")->icon_png_b64).size(), QSize(128, 128));
}

TEST_F(CatalogTest, ListedApplicationsNameEachProcessByItsStartTime) {
    server.setWindows({win(1, 100, {0, 0, 500, 400}, "a"), win(2, 101, {0, 0, 500, 400}, "b")});
    // Called for the record it leaves in the catalog; the returned list is not needed.
    list();
    const ListedApplication* app = catalog().lastListed().find("App100", 100);
    ASSERT_TRUE(app);
    // 5100 is 5000 + 100, the start time the rig gives pid 100. Keeping it beside the pid tells
    // this process from a later one that is given the same number.
    EXPECT_EQ(app->processes, (std::vector<ListedProcess>{{100, 5100}}));
    EXPECT_EQ(app->windows, (std::vector<std::uint32_t>{1}));
    // Both the id and the pid must match: 101 is listed too, but under another id.
    EXPECT_EQ(catalog().lastListed().find("App100", 101), nullptr);
    // The next list replaces it.
    server.setWindows({win(2, 101, {0, 0, 500, 400}, "b")});
    list();
    EXPECT_EQ(catalog().lastListed().find("App100", 100), nullptr);
}

TEST_F(CatalogTest, ActionsGoToTheApplicationActions) {
    // No list was made and window 7 does not exist, so these calls are passed on without being
    // checked against the last list.
    catalog().openNewWindow("App100", 100);
    catalog().closeWindowSafely(7, 100);
    catalog().quitApplication("App100", 100, true);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"open App100 100", "close 7 100", "quit App100 100 force"}));
}

TEST_F(CatalogTest, ZoomStepsFollowTheBookForTheClientsDevice) {
    auto terminal = win(1, 100, {0, 0, 500, 400}, "shell");
    // The three fields change together so that the application is listed under the id the zoom
    // book uses.
    terminal.appId = terminal.wmClass = terminal.wmInstance = "org.gnome.Terminal";
    server.setWindows({terminal, win(2, 101, {0, 0, 500, 400}, "other")});
    // Recorded for a tablet only, so the device kind of the client decides whether the 3 is found.
    viewport.zoomBook().recordSteps(3, "org.gnome.Terminal", "tablet");
    MobileViewportSpec spec;
    spec.deviceKind = "tablet";
    viewport.spec = spec;
    auto apps = list();
    EXPECT_EQ(find(apps, "org.gnome.Terminal")->zoom_steps, 3);
    EXPECT_TRUE(find(apps, "org.gnome.Terminal")->is_zoomable);
    EXPECT_FALSE(find(apps, "App101")->is_zoomable);
    // Without a client's request the book's phone steps.
    viewport.spec.reset();
    apps = list();
    EXPECT_EQ(find(apps, "org.gnome.Terminal")->zoom_steps, viewport.zoomBook().targetSteps("org.gnome.Terminal", "phone"));
    EXPECT_EQ(find(apps, "App101")->zoom_steps, 0);
}

}  // namespace
}  // namespace quorvi::app
