// Windows left out of a capture of the screen, on a real X server: where such a window is, the
// picture shows what lies below it (lower windows, the root background, black), while windows
// above it keep their pixels.
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "tests/app/x11platform/PictureSink.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <tuple>

namespace quorvi::app::platform {
namespace {

using namespace std::chrono_literals;
using namespace capturetest;

struct Colour {
    int r, g, b;
};

// A root background as a desktop program publishes it: a 64 x 64 pixmap named by _XROOTPMAP_ID,
// its left half one colour and its right half another, tiled from the root's origin. Kept while
// this object (and its connection) lives.
class RootBackground {
public:
    RootBackground(std::uint32_t left, std::uint32_t right) : conn_(XConnection::open()) {
        xcb_connection_t* c = conn_->get();
        pixmap_ = xcb_generate_id(c);
        xcb_create_pixmap(c, conn_->screen()->root_depth, pixmap_, conn_->root(), kTile, kTile);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap_, 0, nullptr);
        for (const auto& [colour, x] : {std::pair{left, 0}, {right, kTile / 2}}) {
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t half{static_cast<std::int16_t>(x), 0, kTile / 2, kTile};
            xcb_poly_fill_rectangle(c, pixmap_, gc, 1, &half);
        }
        xcb_free_gc(c, gc);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, conn_->root(), conn_->atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP,
                            32, 1, &pixmap_);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~RootBackground() {
        xcb_delete_property(conn_->get(), conn_->root(), conn_->atom("_XROOTPMAP_ID"));
        xcb_free_pixmap(conn_->get(), pixmap_);
        std::free(xcb_get_input_focus_reply(conn_->get(), xcb_get_input_focus(conn_->get()), nullptr));
    }
    static constexpr std::uint16_t kTile = 64;

private:
    std::unique_ptr<XConnection> conn_;
    xcb_pixmap_t pixmap_ = 0;
};

// The windows of these tests, all override-redirect, so that they stack in the order they map:
// red, then the input method's green window partly over it, then a grey one over a corner of that.
//   red   400 x 300 at 100,100    (100..500 x 100..400)
//   ibus  300 x 200 at 400,300    (400..700 x 300..500)
//   grey  100 x  60 at 600,440    (600..700 x 440..500)
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kGrey{0x80, 0x80, 0x80}, kBlack{0, 0, 0};
constexpr Colour kTileLeft{0x33, 0x66, 0x99}, kTileRight{0xCC, 0x99, 0x33};

class ExcludedWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        red_ = std::make_unique<xtest::XWin>(std::vector<std::string>{
            "--title", "red", "--override-redirect", "--geometry", "400x300+100+100", "--fill", "FF0000"});
        ibus_ = std::make_unique<xtest::XWin>(std::vector<std::string>{
            "--title", "candidates", "--class", "ibus-ui-gtk3,Ibus-ui-gtk3", "--override-redirect", "--geometry",
            "300x200+400+300", "--fill", "00FF00"});
        grey_ = std::make_unique<xtest::XWin>(std::vector<std::string>{
            "--title", "grey", "--override-redirect", "--geometry", "100x60+600+440", "--fill", "808080"});
        ASSERT_TRUE(red_->id() && ibus_->id() && grey_->id());
    }
    void TearDown() override { source_.stop(); }

    // The screen pixel at x, y is `want` in the picture of `area` (empty: the whole screen).
    static bool shows(const Picture& p, const Rect& area, int x, int y, const Colour& want) {
        return static_cast<bool>(near(at(p, x - static_cast<int>(area.x), y - static_cast<int>(area.y)), want.r, want.g, want.b));
    }
    // Waits for a picture after the first `from` in which every point shows its colour; its index.
    std::optional<std::size_t> waitShowing(std::size_t from, const Rect& area,
                                           const std::vector<std::tuple<int, int, Colour>>& points) {
        return sink_.waitMatch(from, [&](const Picture& p) {
            for (const auto& [x, y, want] : points)
                if (!shows(p, area, x, y, want)) return false;
            return true;
        });
    }
    // Says which of `points` the last picture gets wrong.
    std::string mismatches(const Rect& area, const std::vector<std::tuple<int, int, Colour>>& points) {
        if (sink_.count() == 0) return "no picture";
        const Picture p = sink_.picture(sink_.count() - 1);
        std::string out;
        for (const auto& [x, y, want] : points)
            if (!shows(p, area, x, y, want))
                out += " at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       text(at(p, x - static_cast<int>(area.x), y - static_cast<int>(area.y)));
        return out;
    }

    std::unique_ptr<xtest::XWin> red_, ibus_, grey_;
    SerialQueue queue_{"excluded-test"};
    PictureSink sink_;
    X11ScreenCaptureSource source_;
};

// For the whole screen and for a rectangle that cuts the left-out window: below it the lower
// window, then black without a root background, then the background's tile; the window above
// keeps its corner; the rest of the screen is untouched.
class ExcludedWindowsAreaTest : public ExcludedWindowsTest, public ::testing::WithParamInterface<Rect> {};

TEST_P(ExcludedWindowsAreaTest, ALeftOutWindowShowsWhatLiesBelowIt) {
    const Rect area = GetParam();
    CaptureConfig config;
    config.area = area;
    config.excludedWindows = {ibus_->id()};
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    const std::vector<std::tuple<int, int, Colour>> black{{450, 350, kRed},   {410, 395, kRed},   {550, 450, kBlack},
                                                       {480, 460, kBlack}, {650, 460, kGrey},  {420, 290, kRed},
                                                       {640, 320, kBlack}};
    // The redirection that keeps the red window's covered part asks it to repaint; until it has,
    // that part may be wrong.
    ASSERT_TRUE(waitShowing(0, area, black)) << mismatches(area, black);

    // Tile columns 512..544 left, 544..576 right. No drawing tells of the new background: the
    // reconfiguration brings the next picture.
    RootBackground tiles(0x336699, 0xCC9933);
    const std::size_t from = sink_.count();
    source_.reconfigure(config);
    const std::vector<std::tuple<int, int, Colour>> tiled{
        {450, 350, kRed}, {520, 450, kTileLeft}, {550, 450, kTileRight}, {580, 330, kTileLeft}, {650, 460, kGrey}};
    EXPECT_TRUE(waitShowing(from, area, tiled)) << mismatches(area, tiled);
    EXPECT_TRUE(sink_.errorList().empty());
}

INSTANTIATE_TEST_SUITE_P(ScreenAndRectangle, ExcludedWindowsAreaTest,
                         ::testing::Values(Rect{}, Rect{350, 250, 320, 230}));

// The list follows reconfiguration: off, the window is seen again; a list with windows that are
// gone or not shown leaves those out without error. A window's own picture never leaves anything out.
TEST_F(ExcludedWindowsTest, TheListFollowsReconfigurationAndSkipsWindowsThatAreGone) {
    auto gone = std::make_unique<xtest::XWin>(std::vector<std::string>{"--title", "gone", "--override-redirect"});
    xtest::XWin hidden({"--title", "hidden", "--override-redirect", "--geometry", "50x50+900+600"});
    const std::uint32_t goneId = gone->id();
    ASSERT_TRUE(goneId && hidden.id());
    gone.reset();
    ASSERT_TRUE(hidden.command("unmap"));

    CaptureConfig config;
    config.excludedWindows = {goneId, ibus_->id(), hidden.id()};
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    const std::vector<std::tuple<int, int, Colour>> leftOut{{450, 350, kRed}, {550, 450, kBlack}, {650, 460, kGrey}};
    ASSERT_TRUE(waitShowing(0, Rect{}, leftOut)) << mismatches(Rect{}, leftOut);

    config.excludedWindows.clear();
    std::size_t from = sink_.count();
    source_.reconfigure(config);
    const std::vector<std::tuple<int, int, Colour>> seen{{450, 350, kGreen}, {550, 450, kGreen}, {650, 460, kGrey}};
    ASSERT_TRUE(waitShowing(from, Rect{}, seen)) << mismatches(Rect{}, seen);

    // Back on, and the left-out window moves: its new place is repainted, its old one shows it no more.
    config.excludedWindows = {ibus_->id(), goneId};
    from = sink_.count();
    source_.reconfigure(config);
    ASSERT_TRUE(waitShowing(from, Rect{}, leftOut)) << mismatches(Rect{}, leftOut);
    // Counted before the move: the picture it brings may come before xdotool has returned.
    from = sink_.count();
    xtest::sh("xdotool windowmove " + std::to_string(ibus_->id()) + " 150 150");
    const std::vector<std::tuple<int, int, Colour>> moved{{200, 200, kRed}, {420, 320, kRed}, {550, 450, kBlack},
                                                       {600, 380, kBlack}};
    EXPECT_TRUE(waitShowing(from, Rect{}, moved)) << mismatches(Rect{}, moved);
    EXPECT_TRUE(sink_.errorList().empty());

    CaptureConfig own;
    own.window = ibus_->id();
    own.excludedWindows = {ibus_->id()};
    const auto p = source_.screenshot(own);
    ASSERT_TRUE(p);
    EXPECT_TRUE(near(at(*p, 150, 100), 0, 255, 0)) << "a window's own picture shows it";
}

// A window wholly under the left-out one changes nothing on the screen when it draws, yet the
// picture shows what it drew.
TEST_F(ExcludedWindowsTest, DrawingHiddenUnderALeftOutWindowBringsAPicture) {
    xtest::XWin hidden({"--title", "hidden", "--override-redirect", "--geometry", "60x60+450+330", "--fill", "FFFF00"});
    ASSERT_TRUE(hidden.id());
    xtest::sh("xdotool windowraise " + std::to_string(ibus_->id()) + " windowraise " + std::to_string(grey_->id()));
    ASSERT_TRUE(xtest::waitFor([&] {
        const auto screen = source_.screenshot(CaptureConfig{});
        return screen && near(at(*screen, 480, 360), 0, 255, 0) && near(at(*screen, 650, 460), 0x80, 0x80, 0x80);
    })) << "the input method's window is not over the yellow one";

    CaptureConfig config;
    config.excludedWindows = {ibus_->id()};
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    const std::vector<std::tuple<int, int, Colour>> yellow{{480, 360, {255, 255, 0}}, {420, 320, kRed}};
    ASSERT_TRUE(waitShowing(0, Rect{}, yellow)) << mismatches(Rect{}, yellow);
    const std::size_t from = sink_.count();
    ASSERT_TRUE(hidden.command("fill 0000FF"));
    const std::vector<std::tuple<int, int, Colour>> blue{{480, 360, {0, 0, 255}}, {420, 320, kRed}};
    EXPECT_TRUE(waitShowing(from, Rect{}, blue)) << mismatches(Rect{}, blue);
}

}  // namespace
}  // namespace quorvi::app::platform
