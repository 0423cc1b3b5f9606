/*
 * Starts real xwin windows on an X display, sends them requests through the control object, and
 * checks the result from outside with xprop, xwininfo and wmctrl or in a snapshot from the window
 * server object. The control and the server share one connection, opened anew for each test. A
 * window manager is a separate process that acts in its own time, so the tests poll with waitFor
 * until the expected state appears, and only then go on to steps that build on it.
 */
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "tests/app/x11platform/ManagedWindow.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorvi::app::platform {
namespace {

using xtest::hex;
using xtest::sh;
using xtest::waitFor;
using xtest::XWin;

class X11WindowControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = XConnection::open();
        // A fatal failure here makes gtest skip the test body, so no test runs with a null
        // connection or without the two objects built from it.
        ASSERT_TRUE(conn_) << "no X server at DISPLAY";
        server_ = std::make_unique<X11WindowServer>(*conn_);
        control_ = std::make_unique<X11WindowControl>(*conn_);
    }
    std::optional<WindowInfo> find(std::uint32_t id) { return xtest::findWindow(*server_, id); }
    std::optional<WindowInfo> managed(std::uint32_t id) { return xtest::managedWindow(*server_, id); }
    // Declared first, so it is destroyed last, after the server and the control that were made
    // from it.
    std::unique_ptr<XConnection> conn_;
    std::unique_ptr<X11WindowServer> server_;
    std::unique_ptr<X11WindowControl> control_;
};

TEST_F(X11WindowControlTest, ActivateMakesTheWindowActiveForTheWindowManager) {
    XWin first({"--title", "first"});
    XWin second({"--title", "second"});
    ASSERT_TRUE(first.id() && second.id());
    // The second window must hold the focus first; otherwise the later checks could pass although
    // activate did nothing.
    ASSERT_TRUE(waitFor([&] { return control_->focusedWindow() == second.id(); }))
        << "openbox did not focus the newest window";
    ASSERT_TRUE(control_->activate(first.id()));
    EXPECT_TRUE(waitFor([&] {
        return sh("xprop -root _NET_ACTIVE_WINDOW").find(hex(first.id())) != std::string::npos;
    })) << sh("xprop -root _NET_ACTIVE_WINDOW");
    EXPECT_EQ(control_->focusedWindow(), first.id());
}

TEST_F(X11WindowControlTest, MoveResizePlacesTheClientAreaExactly) {
    // The starting place and size differ from the requested rectangle in all four measures, so
    // each one has to change.
    XWin win({"--title", "mover", "--geometry", "200x150+300+300"});
    ASSERT_NE(win.id(), 0u);
    ASSERT_TRUE(managed(win.id()));
    ASSERT_TRUE(control_->moveResize(win.id(), Rect{100, 100, 640, 480}));
    // [\s\S]* is used because a dot does not match a line break, and xwininfo prints the size some
    // lines below the position.
    const std::regex exact(R"(Absolute upper-left X:\s+100\s+Absolute upper-left Y:\s+100[\s\S]*Width:\s+640\s+Height:\s+480)");
    EXPECT_TRUE(waitFor([&] { return std::regex_search(sh("xwininfo -id " + hex(win.id())), exact); }))
        << sh("xwininfo -id " + hex(win.id()));
    EXPECT_TRUE(waitFor([&] { auto w = find(win.id()); return w && w->bounds == Rect{100, 100, 640, 480}; }))
        << "the snapshot does not agree with xwininfo";
}

TEST_F(X11WindowControlTest, FixedSizeHintsMakeTheSizeUnsettable) {
    XWin fixed({"--title", "fixed", "--fixed-size"});
    XWin free({"--title", "free"});
    ASSERT_TRUE(fixed.id() && free.id());
    EXPECT_FALSE(control_->isSizeSettable(fixed.id()));
    EXPECT_TRUE(control_->isSizeSettable(free.id()));
    EXPECT_FALSE(control_->isSizeSettable(0x7FFFFF00));  // no such window
}

TEST_F(X11WindowControlTest, CloseRemovesTheWindow) {
    XWin win({"--title", "closer"});
    ASSERT_NE(win.id(), 0u);
    char id[16];
    // wmctrl lists ids padded to eight hex digits, so 0x1400003 has to be searched for as
    // 0x01400003.
    std::snprintf(id, sizeof id, "0x%08x", win.id());
    ASSERT_NE(sh("wmctrl -l").find(id), std::string::npos);
    ASSERT_TRUE(control_->close(win.id()));
    EXPECT_TRUE(waitFor([&] { return sh("wmctrl -l").find(id) == std::string::npos; }, std::chrono::seconds(10)))
        << "still listed after 10 s: " << sh("wmctrl -l");
    EXPECT_EQ(win.process().wait_exit(std::chrono::seconds(5)), 0) << "xwin did not exit on WM_DELETE_WINDOW";
    // Asked after the process has ended, when its window is certain to be gone.
    EXPECT_FALSE(control_->close(win.id())) << "a closed window takes no more requests";
}

TEST_F(X11WindowControlTest, MinimiseRaiseAndFullScreen) {
    XWin win({"--title", "states", "--geometry", "200x150+50+50"});
    ASSERT_NE(win.id(), 0u);
    ASSERT_TRUE(control_->minimise(win.id()));
    // Both flags must agree: the window is marked minimised and is no longer shown. After raise
    // the same pair is expected the other way round.
    ASSERT_TRUE(waitFor([&] { auto w = find(win.id()); return w && w->minimised && !w->viewable; }))
        << "not minimised";
    ASSERT_TRUE(control_->raise(win.id()));
    ASSERT_TRUE(waitFor([&] { auto w = find(win.id()); return w && !w->minimised && w->viewable; }))
        << "not back after raise";
    ASSERT_TRUE(control_->setFullScreen(win.id(), true));
    ASSERT_TRUE(waitFor([&] { auto w = find(win.id()); return w && w->fullScreen; })) << "not full screen";
    // The screen size is read at run time rather than assumed. The text needs a name of its own,
    // because the match results point into it and are used further down.
    const auto root = xtest::sh("xwininfo -root");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(root, m, std::regex(R"(Width:\s+(\d+)\s+Height:\s+(\d+))")));
    ASSERT_TRUE(waitFor([&] {
        auto w = find(win.id());
        return w && w->bounds == Rect{0, 0, std::stod(m[1]), std::stod(m[2])};
    })) << "the full-screen window does not cover the root";
    ASSERT_TRUE(control_->setFullScreen(win.id(), false));
    // 200 is the width from the --geometry argument, so leaving full screen has to bring the
    // earlier size back as well as clear the flag.
    EXPECT_TRUE(waitFor([&] { auto w = find(win.id()); return w && !w->fullScreen && w->bounds.width == 200; }));
}

TEST_F(X11WindowControlTest, OpacityZeroReadsAsAlphaZero) {
    XWin clear({"--title", "clear", "--opacity", "0"});
    XWin half({"--title", "half", "--opacity", "0.5"});
    ASSERT_TRUE(clear.id() && half.id());
    const auto c = managed(clear.id()), h = managed(half.id());
    ASSERT_TRUE(c && h);
    // alpha is optional, and an empty one does not equal 0.0. A window set to zero opacity must
    // therefore carry a value, unlike a window with no opacity set.
    EXPECT_EQ(c->alpha, 0.0);
    ASSERT_TRUE(h->alpha);
    EXPECT_NEAR(*h->alpha, 0.5, 1e-6);
}

}  // namespace
}  // namespace quorvi::app::platform
