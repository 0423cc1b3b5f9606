/*
 * Compares the window snapshot with what xwininfo, xprop, wmctrl and xdotool say about the same
 * windows, and checks the rules for a window's owner, title, stacking order and layer. The fixture
 * opens a connection and a server for each test, which then starts xwin windows, changes them with
 * the tools and waits for openbox to follow. The owner rule and the layer rule are also called
 * directly with tables of inputs, which need no display and reach combinations that the real
 * windows do not cover.
 */
#include "app/platform/WindowLayer.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "tests/app/x11platform/ManagedWindow.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <sstream>

namespace quorvi::app::platform {
namespace {

using xtest::findWindow;
using xtest::hex;
using xtest::managedWindow;
using xtest::sh;
using xtest::XWin;

// The top-level window (frame) that holds `id`, from xwininfo's parent chain.
std::string topLevelOf(std::uint32_t id) {
    // Climbs from parent to parent until the parent is the root. For a client inside one frame,
    // the first pass moves to the frame, and the second finds the root above it and returns the
    // frame. A window directly below the root returns itself. The result is empty when the output
    // of xwininfo lacks either line.
    std::string current = hex(id);
    // The limit keeps the climb finite. A window nested deeper than eight levels gives an empty
    // result.
    for (int i = 0; i < 8; ++i) {
        std::smatch m;
        const std::string tree = sh("xwininfo -tree -id " + current);
        if (!std::regex_search(tree, m, std::regex(R"(Root window id: (0x[0-9a-f]+))"))) return {};
        // Copied out because the next search overwrites the match results. The two ids can be
        // compared as text since both come from the same xwininfo output.
        const std::string root = m[1];
        if (!std::regex_search(tree, m, std::regex(R"(Parent window id: (0x[0-9a-f]+))"))) return {};
        if (m[1] == root) return current;
        current = m[1];
    }
    return {};
}

class X11WindowServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = XConnection::open();
        ASSERT_TRUE(conn_) << "no X server at DISPLAY";
        server_ = std::make_unique<X11WindowServer>(*conn_);
    }
    std::unique_ptr<XConnection> conn_;
    std::unique_ptr<X11WindowServer> server_;
};

TEST_F(X11WindowServerTest, ExtensionsOfXvfbAreAllThere) {
    // These values describe the X server that the suite expects at DISPLAY, so running it against
    // an Xwayland display fails here.
    const XExtensions& e = conn_->extensions();
    EXPECT_TRUE(e.composite);
    EXPECT_TRUE(e.damage);
    EXPECT_TRUE(e.shm);
    EXPECT_TRUE(e.xtest);
    EXPECT_TRUE(e.xfixes);
    EXPECT_TRUE(e.randr);
    EXPECT_TRUE(e.res);
    EXPECT_FALSE(conn_->isXWayland());
    EXPECT_EQ(conn_->devicePixelRatio(), 1.0);
}

TEST_F(X11WindowServerTest, WindowMatchesTheOracles) {
    // The title mixes characters of one, two and three bytes in UTF-8, so a conversion that loses
    // or splits bytes shows up in the comparisons below.
    XWin win({"--title", "Grüße 你好", "--class", "probe,ProbeApp", "--geometry", "300x200+150+120"});
    ASSERT_NE(win.id(), 0u);
    // openbox places the frame once it has the window; the snapshot must agree with xwininfo then.
    ASSERT_TRUE(xtest::waitFor([&] { return !sh("xprop -id " + hex(win.id()) + " _NET_FRAME_EXTENTS").empty() &&
                                             sh("xprop -id " + hex(win.id()) + " _NET_FRAME_EXTENTS").find("=") !=
                                                 std::string::npos; }))
        << "openbox set no _NET_FRAME_EXTENTS";
    auto w = findWindow(*server_, win.id());
    ASSERT_TRUE(w) << "window " << hex(win.id()) << " not in the snapshot";

    // xdotool's patterns are ASCII; the title's bytes come from xprop.
    EXPECT_EQ(sh("xdotool search --name '^Gr.*e '"), std::to_string(win.id()) + "\n");
    // The type is part of the expected text: the name must be stored as UTF8_STRING, and its bytes
    // must equal the title in the snapshot.
    EXPECT_EQ(sh("xprop -id " + hex(win.id()) + " _NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"" + w->title + "\"\n");
    std::smatch m;
    const std::string wm = sh("wmctrl -lp");
    char idText[16];
    std::snprintf(idText, sizeof idText, "0x%08x", win.id());
    // The columns after the id are the desktop and the pid. The desktop may be -1 for a window on
    // all desktops, hence the optional minus sign; the group captures the pid.
    ASSERT_TRUE(std::regex_search(wm, m, std::regex(std::string(idText) + R"(\s+-?\d+\s+(\d+))"))) << wm;
    EXPECT_EQ(w->pid, std::stoi(m[1]));
    EXPECT_EQ(w->pid, win.pid());

    const std::string info = sh("xwininfo -id " + hex(win.id()));
    // Reads one number from the xwininfo text by its label; positions can be negative. It uses
    // EXPECT because gtest's ASSERT macros return without a value, which a lambda returning a
    // double cannot do.
    auto field = [&](const char* name) {
        std::smatch f;
        EXPECT_TRUE(std::regex_search(info, f, std::regex(std::string(name) + R"(:\s+(-?\d+))"))) << name << info;
        return std::stod(f[1]);
    };
    // The bounds are those of the client area in root coordinates. The title bar is not part of
    // them and is reported separately in frame, so the size stays the requested 300 x 200.
    EXPECT_EQ(w->bounds, (Rect{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                               field("Height")}));
    EXPECT_EQ(w->bounds.width, 300);
    EXPECT_EQ(w->bounds.height, 200);
    EXPECT_GT(w->frame.top, 0) << "openbox draws a title bar";
    EXPECT_EQ(w->title, "Grüße 你好");
    // The --class argument gives the instance first and the class second. The app id follows the
    // class, not the instance.
    EXPECT_EQ(w->wmInstance, "probe");
    EXPECT_EQ(w->wmClass, "ProbeApp");
    EXPECT_EQ(w->appId, "ProbeApp");
    EXPECT_TRUE(w->managed);
    EXPECT_TRUE(w->viewable);
    EXPECT_FALSE(w->minimised);
    EXPECT_EQ(w->layer, kNormalLayer);
    EXPECT_EQ(w->depth, 24);
    // No opacity was set on this window, so alpha stays empty instead of reading as 1.
    EXPECT_FALSE(w->alpha);
    EXPECT_EQ(w->desktop, 0u);
    EXPECT_TRUE(w->allowed.close);
}

TEST_F(X11WindowServerTest, OrderIsFrontToBackAsTheRootStacksThem) {
    // The three windows are each shifted by 50 points and overlap, and they are told apart below
    // by the numbers 0, 1 and 2.
    XWin a({"--title", "order-a", "--geometry", "200x200+10+10"});
    XWin b({"--title", "order-b", "--geometry", "200x200+60+60"});
    XWin c({"--title", "order-c", "--geometry", "200x200+110+110"});
    ASSERT_TRUE(a.id() && b.id() && c.id());
    // Framed first: a frame the manager has yet to make stacks nowhere the snapshot looks.
    for (auto* win : {&a, &b, &c}) ASSERT_TRUE(managedWindow(*server_, win->id()));
    sh("xdotool windowraise " + hex(a.id()));  // a on top now: a, c, b
    std::vector<std::string> expected;
    ASSERT_TRUE(xtest::waitFor([&] {
        // xwininfo lists the root's children top to bottom (the server's order reversed).
        const std::string children = sh("xwininfo -root -children");
        // The root's children are frames, not clients, so each client is first traced to its
        // top-level window before its place in the list is looked up.
        std::vector<std::string> tops;
        for (auto* win : {&a, &b, &c}) tops.push_back(topLevelOf(win->id()));
        std::vector<std::pair<std::size_t, std::string>> at;
        // The offset of an id in the text serves as its stacking position: the earlier it appears,
        // the higher the window. The space after the id keeps it from matching the beginning of a
        // longer one.
        for (std::size_t k = 0; k < 3; ++k) at.emplace_back(children.find(tops[k] + " "), std::to_string(k));
        std::sort(at.begin(), at.end(), [](auto& x, auto& y) { return x.first < y.first; });
        expected.clear();
        for (auto& p : at) expected.push_back(p.second);
        // Raising a leaves the other two in their order, with c, opened last, above b. That gives
        // a, c, b, or 0, 2, 1.
        return expected == std::vector<std::string>{"0", "2", "1"};
    })) << "xdotool did not raise the first window";
    // Keeps the snapshot's own order and skips windows that do not belong to this test, so the
    // order can be compared directly with that of xwininfo.
    std::vector<std::string> got;
    for (const auto& w : server_->snapshot()) {
        if (w.id == a.id()) got.push_back("0");
        if (w.id == b.id()) got.push_back("1");
        if (w.id == c.id()) got.push_back("2");
    }
    EXPECT_EQ(got, expected);
}

TEST_F(X11WindowServerTest, LyingNetWmPidGivesTheTruePid) {
    XWin liar({"--title", "liar", "--net-wm-pid", "1"});
    ASSERT_NE(liar.id(), 0u);
    auto w = managedWindow(*server_, liar.id());
    ASSERT_TRUE(w);
    // The window claims pid 1, so a snapshot that believed the property would give 1 instead of
    // the pid of the started process.
    EXPECT_EQ(w->pid, liar.pid());
}

TEST_F(X11WindowServerTest, ANetWmNameOfAnotherTypeLeavesTheTitleToWmName) {
    XWin win({"--title", "first"});
    ASSERT_NE(win.id(), 0u);
    // xdotool's set_window --name writes both names as STRING.
    sh("xdotool set_window --name retitled " + std::to_string(win.id()));
    // Confirms the starting condition: the property is present but of type STRING. Without that,
    // the test would not reach the case it is about.
    ASSERT_NE(sh("xprop -id " + hex(win.id()) + " _NET_WM_NAME").find("(STRING) = \"retitled\""), std::string::npos);
    std::optional<WindowInfo> w;
    // The assignment inside the condition keeps the latest window outside the lambda, so a failure
    // can print the title last seen.
    ASSERT_TRUE(xtest::waitFor([&] { return (w = managedWindow(*server_, win.id())) && w->title == "retitled"; }))
        << (w ? w->title : std::string("no window"));
}

TEST_F(X11WindowServerTest, WithoutAClientListTheFramesAreSearched) {
    XWin win({"--title", "searched", "--geometry", "220x160+70+90"});
    ASSERT_NE(win.id(), 0u);
    // Read while the client list still exists, as the reference that the search below the frames
    // has to reproduce.
    const auto listed = managedWindow(*server_, win.id());
    ASSERT_TRUE(listed);
    // A window manager that publishes no _NET_CLIENT_LIST: openbox's is taken away (it sets it
    // again only when its clients change).
    sh("xprop -root -remove _NET_CLIENT_LIST");
    // Makes sure the list is really gone, since otherwise the window would be found in the usual
    // way and the search would go untested.
    ASSERT_EQ(sh("xprop -root _NET_CLIENT_LIST").find("window id"), std::string::npos);
    const auto searched = findWindow(*server_, win.id());
    ASSERT_TRUE(searched) << "the window was not found below its frame";
    EXPECT_TRUE(searched->managed);
    EXPECT_EQ(searched->bounds, listed->bounds);
    EXPECT_EQ(searched->pid, win.pid());
}

TEST(OwnerPid, ServerRecordFirstThenOwnPidOnThisHostOnly) {
    // record is the owner the X server reports, and netPid is what the window says of itself. The
    // claim is used only when there is no record and the named machine equals this host, here
    // always "here". The last row shows that 0 is not accepted as a pid from either source.
    struct Case {
        std::optional<std::int32_t> record, netPid;
        std::string machine;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {42, 7, "here", 42},              // the server's record wins over the window's word
        {std::nullopt, 7, "here", 7},     // no record: the window's own pid on this host
        {std::nullopt, 7, "there", std::nullopt},  // another machine's pid means nothing here
        {std::nullopt, 7, "", std::nullopt},       // no machine named
        {std::nullopt, std::nullopt, "here", std::nullopt},
        {0, 0, "here", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ownerPid(c.record, c.netPid, c.machine, "here"), c.expected) << c.machine;
}

TEST_F(X11WindowServerTest, MinimisedAndOtherDesktopWindowsAreOffScreen) {
    XWin minimised({"--title", "min"});
    XWin elsewhere({"--title", "elsewhere"});
    ASSERT_TRUE(minimised.id() && elsewhere.id());
    sh("xdotool windowminimize " + hex(minimised.id()));
    sh("wmctrl -i -r " + hex(elsewhere.id()) + " -t 1");
    ASSERT_TRUE(xtest::waitFor([&] {
        auto m = findWindow(*server_, minimised.id());
        auto e = findWindow(*server_, elsewhere.id());
        // Waits for both changes, because two different tools asked for them and the window
        // manager may finish them at different times.
        return m && m->minimised && e && e->desktop == 1u && !e->viewable;
    })) << "the window manager did not minimise and move the windows";
    auto m = findWindow(*server_, minimised.id());
    EXPECT_FALSE(m->viewable);
    // The plain snapshot above still lists both windows with their state. With this option set
    // they have to be left out.
    SnapshotOptions onScreenOnly;
    onScreenOnly.onScreenOnly = true;
    auto onScreen = server_->snapshot(onScreenOnly);
    for (const auto& w : onScreen) {
        EXPECT_NE(w.id, minimised.id());
        EXPECT_NE(w.id, elsewhere.id());
    }
    auto d = server_->desktops();
    ASSERT_TRUE(d);
    // At least two, since index 1 must exist for the move; the exact number is the window
    // manager's setting. The current desktop stays 0 because moving a window does not switch to
    // its new desktop.
    EXPECT_GE(d->count, 2u);
    EXPECT_EQ(d->current, 0u);
}

// One row of the parameterised test: the xwin arguments that create the window and the layer its
// snapshot must show.
struct LayerRow {
    std::vector<std::string> args;
    std::int32_t layer;
};

// Joins the fixture, which supplies the connection and the server, with gtest's parameter
// interface, which supplies the row through GetParam.
class WindowLayerRows : public X11WindowServerTest, public ::testing::WithParamInterface<LayerRow> {};

TEST_P(WindowLayerRows, SnapshotGivesTheRowsLayer) {
    // A copy, because GetParam returns a const reference and the geometry still has to be added.
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--geometry", "120x90+300+300"});
    XWin win(args);
    ASSERT_NE(win.id(), 0u);
    std::optional<WindowInfo> w;
    // A managed window's type and state are final once openbox has framed it.
    ASSERT_TRUE(xtest::waitFor([&] {
        // Stored outside the lambda, so that the failure message can name the last layer seen, or
        // say that there was no window.
        w = findWindow(*server_, win.id());
        return w && w->viewable && w->layer == GetParam().layer;
    })) << "layer " << (w ? std::to_string(w->layer) : "none") << ", expected " << GetParam().layer;
    EXPECT_EQ(w->pid, win.pid());
}

// The type alone does not settle the layer. A normal window moves up to the floating layer once
// its state is above, and an override-redirect window of type none lands in the menu layer while a
// managed one is normal. An override-redirect popup menu with an ARGB visual is floating, whereas
// the dropdown menu without one is a native menu.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, WindowLayerRows,
    ::testing::Values(LayerRow{{"--type", "desktop"}, kDesktopLayer}, LayerRow{{"--type", "normal"}, kNormalLayer},
                      LayerRow{{"--type", "dialog"}, kNormalLayer}, LayerRow{{"--type", "none"}, kNormalLayer},
                      LayerRow{{"--type", "utility"}, kFloatingLayer}, LayerRow{{"--type", "toolbar"}, kFloatingLayer},
                      LayerRow{{"--type", "menu"}, kFloatingLayer},
                      LayerRow{{"--type", "normal", "--state", "above"}, kFloatingLayer},
                      LayerRow{{"--override-redirect", "--type", "tooltip"}, kFloatingLayer},
                      LayerRow{{"--override-redirect", "--type", "popup_menu", "--argb"}, kFloatingLayer},
                      LayerRow{{"--type", "splash"}, kSplashLayer}, LayerRow{{"--type", "dock"}, kDockLayer},
                      LayerRow{{"--override-redirect", "--type", "dropdown_menu"}, kNativeMenuLayer},
                      LayerRow{{"--override-redirect", "--type", "none"}, kNativeMenuLayer},
                      LayerRow{{"--type", "notification"}, kNotificationLayer},
                      LayerRow{{"--override-redirect", "--type", "dnd"}, kDragLayer}));

TEST(WindowLayer, TableOfInputs) {
    // The values after the type are managed, above and argbVisual, and those left out are false. A
    // managed dialog is normal, and floating with above set. An unmanaged combo is a native menu,
    // and floating with an ARGB visual. Splash and drag windows keep their layer despite above,
    // and docks and notifications keep theirs whether managed or not.
    struct Case {
        LayerInput in;
        std::int32_t layer;
    } cases[] = {
        {{WindowType::desktop, true}, kDesktopLayer},
        {{WindowType::normal, true}, kNormalLayer},
        {{WindowType::dialog, true}, kNormalLayer},
        {{WindowType::none, true}, kNormalLayer},
        {{WindowType::utility, true}, kFloatingLayer},
        {{WindowType::toolbar, true}, kFloatingLayer},
        {{WindowType::menu, true}, kFloatingLayer},
        {{WindowType::dialog, true, true}, kFloatingLayer},
        {{WindowType::tooltip, false}, kFloatingLayer},
        {{WindowType::popupMenu, false, false, true}, kFloatingLayer},
        {{WindowType::dropdownMenu, false, false, true}, kFloatingLayer},
        {{WindowType::combo, false, false, true}, kFloatingLayer},
        {{WindowType::splash, true}, kSplashLayer},
        {{WindowType::splash, true, true}, kSplashLayer},
        {{WindowType::dock, true}, kDockLayer},
        {{WindowType::dock, false}, kDockLayer},
        {{WindowType::popupMenu, false}, kNativeMenuLayer},
        {{WindowType::combo, false}, kNativeMenuLayer},
        {{WindowType::none, false}, kNativeMenuLayer},
        {{WindowType::normal, false}, kNativeMenuLayer},
        {{WindowType::notification, true}, kNotificationLayer},
        {{WindowType::notification, false}, kNotificationLayer},
        {{WindowType::dnd, false}, kDragLayer},
        {{WindowType::dnd, true, true}, kDragLayer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowLayer(c.in), c.layer) << static_cast<int>(c.in.type) << " managed=" << c.in.managed
                                              << " above=" << c.in.above << " argb=" << c.in.argbVisual;
}

}  // namespace
}  // namespace quorvi::app::platform
