/*
 * Runs the X11 capture source alone, without an encoder, against real windows and looks at the raw
 * pictures it delivers. A test starts the source with a config, a serial queue and the handlers of
 * a picture sink, makes a window redraw, resize or unmap, and waits on the sink for the result.
 * Single screenshots need neither queue nor sink. Since redirecting a window can bring an extra
 * repaint, tests that count pictures first let the start settle and count from there.
 */
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "tests/app/x11platform/PictureSink.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quorvi::app::platform {
namespace {

using namespace std::chrono_literals;
using namespace capturetest;

// The source delivers on queue_ into sink_, so it is declared after both and destroyed before
// them. TearDown stops it in addition, also when an assertion has ended the test early.
class X11CaptureTest : public ::testing::Test {
protected:
    SerialQueue queue_{"capture-test"};
    PictureSink sink_;
    X11ScreenCaptureSource source_;
    void TearDown() override { source_.stop(); }
};

// First proves on the screen that the grey window really covers the other one, then captures the
// covered window and expects its own four colours.
TEST_F(X11CaptureTest, OccludedWindowShowsItsOwnColours) {
    xtest::XWin below({"--title", "below", "--geometry", "400x300+100+100", "--quadrants",
                       "FF0000,00FF00,0000FF,FFFF00"});
    xtest::XWin above({"--title", "above", "--geometry", "300x250+250+200", "--fill", "808080"});
    ASSERT_TRUE(below.id() && above.id());
    auto conn = XConnection::open();
    ASSERT_TRUE(conn);
    X11WindowControl control(*conn);
    ASSERT_TRUE(control.activate(above.id()));
    ASSERT_TRUE(xtest::waitFor([&] { return control.focusedWindow() == above.id(); }));
    // On screen the grey window covers the bottom-right quadrant's middle.
    auto screen = source_.screenshot(CaptureConfig{});
    ASSERT_TRUE(screen);
    // The point (300, 225) of the covered window is at (400, 325) on screen, inside the grey
    // window's 250..550 x 200..450. Without this wait the test could pass simply because nothing
    // was covered yet.
    ASSERT_TRUE(xtest::waitFor([&] {
        screen = source_.screenshot(CaptureConfig{});
        return screen && near(at(*screen, 100 + 300, 100 + 225), 0x80, 0x80, 0x80);
    })) << "the grey window is not over the other one";

    CaptureConfig config;
    // Setting a window makes this a capture of that window; the default config used above takes
    // the whole screen.
    config.window = below.id();
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    // Redirecting a covered window asks it to repaint what was covered (the server had no copy):
    // a picture before that repaint may lack it, but the grey window is never in any.
    std::size_t shown = 0;
    ASSERT_TRUE(xtest::waitFor([&] {
        for (; shown < sink_.count(); ++shown) {
            const Picture p = sink_.picture(shown);
            EXPECT_FALSE(near(at(p, 300, 225), 0x80, 0x80, 0x80)) << "the covering window is in picture " << shown;
            if (near(at(p, 300, 225), 255, 255, 0)) return true;
        }
        return false;
    })) << "no picture showed the covered quadrant within 10 s";
    const Picture p = sink_.picture(shown);
    ASSERT_EQ(p.width, 400);
    ASSERT_EQ(p.height, 300);
    // The quadrants are 200 x 150 each, so these points are centres. The last one, (399, 299), is
    // the picture's final pixel and would show a picture cut short.
    EXPECT_TRUE(near(at(p, 100, 75), 255, 0, 0));
    EXPECT_TRUE(near(at(p, 300, 75), 0, 255, 0));
    EXPECT_TRUE(near(at(p, 100, 225), 0, 0, 255));
    EXPECT_TRUE(near(at(p, 399, 299), 255, 255, 0));
}

// Pixels come premultiplied: each colour is already scaled by its alpha. Red with alpha 0
// therefore reads as four zeros, and white with alpha 0x80 as 0x80 in each channel.
TEST_F(X11CaptureTest, ArgbWindowKeepsItsAlpha) {
    xtest::XWin clear({"--title", "clear", "--argb", "--geometry", "200x100+50+50", "--fill", "00FF0000"});
    xtest::XWin half({"--title", "half", "--argb", "--geometry", "200x100+300+50", "--fill", "80FFFFFF"});
    ASSERT_TRUE(clear.id() && half.id());
    CaptureConfig config;
    config.window = clear.id();
    auto p = source_.screenshot(config);
    ASSERT_TRUE(p);
    EXPECT_TRUE(near(at(*p, 100, 50), 0, 0, 0, 0)) << "alpha 0 stays 0";
    config.window = half.id();
    p = source_.screenshot(config);
    ASSERT_TRUE(p);
    EXPECT_TRUE(near(at(*p, 100, 50), 0x80, 0x80, 0x80, 0x80)) << "premultiplied half white";
}

// Compares a screenshot of the whole screen with one taken by `import`. The two are taken one
// after the other, so the screen must stay still between them.
TEST_F(X11CaptureTest, RootMatchesImportAtTwentyPoints) {
    xtest::XWin a({"--title", "a", "--geometry", "300x200+40+60", "--quadrants", "102030,405060,708090,A0B0C0"});
    xtest::XWin b({"--title", "b", "--geometry", "250x250+500+300", "--fill", "E0C0A0"});
    ASSERT_TRUE(a.id() && b.id());
    // The process id keeps test processes that run at the same time from writing to one file.
    const auto raw = std::filesystem::temp_directory_path() / ("quorvi-root-" + std::to_string(getpid()) + ".rgb");
    xtest::sh("import -window root -depth 8 rgb:" + raw.string());
    auto p = source_.screenshot(CaptureConfig{});
    ASSERT_TRUE(p);
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(raw);
    // Three bytes for each pixel and no header. This has to hold before the loop, which computes
    // offsets into the buffer from the picture's width.
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(p->width) * p->height * 3) << "import gave no picture of the root";
    for (int k = 0; k < 20; ++k) {
        // Spreads the points over the screen in fixed steps: (31, 17), then (128, 70), and so on.
        // The remainder keeps them inside the picture whatever the screen's size.
        const int x = (k * 97 + 31) % p->width, y = (k * 53 + 17) % p->height;
        const std::uint8_t* q = rgb.data() + (static_cast<std::size_t>(y) * p->width + x) * 3;
        EXPECT_TRUE(near(at(*p, x, y), q[0], q[1], q[2])) << "at " << x << "," << y;
    }
    // Two blank pictures would agree at all twenty points, so one pixel with a known colour is
    // checked as well: the first quadrant, 10 pixels in from the window's corner.
    EXPECT_TRUE(near(at(*p, 40 + 10, 60 + 10), 0x10, 0x20, 0x30)) << "the window is in the picture";
}

TEST_F(X11CaptureTest, ResizeGivesTheNewSizeWithinTwoFrames) {
    xtest::XWin win({"--title", "grow", "--geometry", "300x200+100+100"});
    ASSERT_NE(win.id(), 0u);
    auto conn = XConnection::open();
    X11WindowControl control(*conn);
    CaptureConfig config;
    config.window = win.id();
    // A short interval, so that the pacing of pictures does not hide how soon the new size
    // arrives.
    config.minInterval = 5ms;
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    const std::size_t base = sink_.settleAfterStart();
    ASSERT_GE(base, 1u) << "no picture at start";
    ASSERT_TRUE(control.moveResize(win.id(), Rect{100, 100, 420, 260}));
    bool resized = false;
    // `n` is a count, so the picture looked at has index n - 1. With base 1 these are the pictures
    // 1 and 2; the first may have been taken before the resize took effect, the second may not.
    for (std::size_t n = base + 1; n <= base + 2 && !resized; ++n) {
        ASSERT_TRUE(sink_.waitFrames(n)) << "no picture after the resize";
        const Picture p = sink_.picture(n - 1);
        resized = p.width == 420 && p.height == 260;
    }
    EXPECT_TRUE(resized) << "the second picture after the resize still had the old size";
}

TEST_F(X11CaptureTest, StaticWindowGivesOnePictureThenEachRedrawOne) {
    xtest::XWin win({"--title", "redraw", "--geometry", "160x120+100+100", "--fill", "000000"});
    ASSERT_NE(win.id(), 0u);
    CaptureConfig config;
    config.window = win.id();
    config.minInterval = 5ms;
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    // The picture at start and at most the repaint's; then a window that does not change gives none.
    const std::size_t base = sink_.settleAfterStart();
    ASSERT_GE(base, 1u) << "no picture at start";
    ASSERT_LE(base, 2u) << "a window that does not change gave another picture";
    for (int i = 1; i <= 30; ++i) {
        // The grey levels run from 8 to 240 in steps of 8, so each redraw differs clearly from the
        // one before and fits two hex digits per channel.
        const int level = i * 8;
        char colour[8];
        std::snprintf(colour, sizeof colour, "%02X%02X%02X", level, level, level);
        // The last picture of the start has index base - 1, so redraw i must be the one i places
        // on. With base 1, the first redraw is picture 1.
        const std::size_t index = base - 1 + static_cast<std::size_t>(i);
        ASSERT_TRUE(win.command(std::string("fill ") + colour)) << "xwin did not redraw";
        ASSERT_TRUE(sink_.waitFrames(index + 1)) << "no picture for redraw " << i;
        // The picture after the redraw shows it.
        EXPECT_TRUE(near(at(sink_.picture(index), 80, 60), level, level, level)) << i;
    }
    // An exact count: a doubled picture for some redraw would make it too high.
    EXPECT_EQ(sink_.count(), base + 30);
}

// A picture handed back carries the next one: same memory, every byte of the new picture written.
TEST_F(X11CaptureTest, ARecycledPictureCarriesTheNextOne) {
    xtest::XWin win({"--title", "recycle", "--geometry", "160x120+100+100", "--fill", "000000"});
    ASSERT_NE(win.id(), 0u);
    CaptureConfig config;
    config.window = win.id();
    config.format = PixelFormat::i420;
    config.minInterval = 5ms;
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    const std::size_t base = sink_.settleAfterStart();
    ASSERT_GE(base, 1u) << "no picture at start";
    // Takes the picture out of the sink instead of copying it, because the test is about this very
    // block of memory.
    Picture done = sink_.takePicture(base - 1);
    // The address is noted before the picture is moved away; afterwards `done` no longer owns the
    // buffer.
    const std::uint8_t* memory = done.data.data();
    source_.recycle(std::move(done));
    ASSERT_TRUE(win.command("fill FFFFFF")) << "xwin did not redraw";
    ASSERT_TRUE(sink_.waitFrames(base + 1)) << "no picture for the redraw";
    EXPECT_EQ(sink_.bufferOf(base), memory);
    const Picture p = sink_.picture(base);
    // In I420 the 160 x 120 luma bytes come first, 19200 of them, then two chroma planes of 4800
    // each. The buffer held a black picture before, so a byte left unwritten shows as dark luma
    // below.
    ASSERT_EQ(p.data.size(), Picture::bytesFor(PixelFormat::i420, 160, 120));
    EXPECT_TRUE(std::ranges::all_of(p.data.begin(), p.data.begin() + 160 * 120, [](std::uint8_t y) { return y >= 253; }))
        << "the white window's luma";
    EXPECT_TRUE(std::ranges::all_of(p.data.begin() + 160 * 120, p.data.end(),
                                    [](std::uint8_t c) { return c >= 126 && c <= 130; }))
        << "the white window's chroma";
}

// Changes a running capture twice without stopping it: first format and size, then the window. The
// handlers given at the start go on receiving the pictures.
TEST_F(X11CaptureTest, ReconfigureChangesFormatSizeAndTarget) {
    xtest::XWin first({"--title", "first", "--geometry", "300x200+10+10", "--fill", "FFFFFF"});
    xtest::XWin second({"--title", "second", "--geometry", "200x100+400+10", "--fill", "000000"});
    ASSERT_TRUE(first.id() && second.id());
    CaptureConfig config;
    config.window = first.id();
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    ASSERT_TRUE(sink_.waitFrames(1));
    EXPECT_EQ(sink_.picture(0).format, PixelFormat::bgra);

    config.format = PixelFormat::i420;
    config.width = 160;
    config.height = 90;
    source_.reconfigure(config);
    // A picture taken before the change (the repaint the redirect asks for) may still come first.
    const auto last = [&] { return sink_.picture(sink_.count() - 1); };
    // More than one picture is asked for so that the BGRA picture from the start is not judged.
    ASSERT_TRUE(xtest::waitFor([&] { return sink_.count() > 1 && last().format == PixelFormat::i420; }))
        << "no picture in the new format";
    Picture p = last();
    EXPECT_EQ(p.format, PixelFormat::i420);
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 90);
    EXPECT_EQ(p.data.size(), Picture::bytesFor(PixelFormat::i420, 160, 90));
    // 45 x 160 + 80 is the middle of the 160 x 90 luma plane. The window was white at 300 x 200,
    // so the content has been scaled.
    EXPECT_NEAR(p.data[p.planeOffset(0) + 45 * 160 + 80], 255, 2) << "white";

    config.window = second.id();
    // Counted before the change, so that only pictures delivered after it are looked at. These may
    // still show the white window, hence the wait for black.
    const std::size_t before = sink_.count();
    source_.reconfigure(config);
    ASSERT_TRUE(xtest::waitFor([&] {
        if (sink_.count() <= before) return false;
        const Picture q = last();
        return q.data[q.planeOffset(0) + 45 * 160 + 80] < 3;
    })) << "no picture of the new target (black: the second window)";
    p = last();
    EXPECT_EQ(p.width, 160) << "the configured size stays";
    EXPECT_EQ(p.height, 90);
}

TEST_F(X11CaptureTest, UnmappedWindowIsGone) {
    xtest::XWin win({"--title", "leaving"});
    ASSERT_NE(win.id(), 0u);
    CaptureConfig config;
    config.window = win.id();
    ASSERT_TRUE(source_.start(config, queue_, sink_.frames(), sink_.errors()));
    ASSERT_TRUE(sink_.waitFrames(1));
    ASSERT_TRUE(win.command("unmap"));
    ASSERT_TRUE(sink_.waitError()) << "no error within 5 s of the unmap";
    // Exactly one error: the loss of the window is reported once and not again for each later
    // attempt.
    EXPECT_EQ(sink_.errorList(), std::vector<CaptureError>{CaptureError::windowGone});
    // The capture is stopped first, so the refused start below is due to the unmapped window and
    // not to a capture still running.
    source_.stop();
    EXPECT_FALSE(source_.start(config, queue_, sink_.frames(), sink_.errors())) << "an unmapped window cannot start";
    EXPECT_FALSE(source_.screenshot(config));
}

TEST_F(X11CaptureTest, NoHandlerRunsAfterStop) {
    xtest::XWin win({"--title", "stopper", "--bars"});
    ASSERT_NE(win.id(), 0u);
    CaptureConfig config;
    config.window = win.id();
    config.minInterval = 1ms;
    std::atomic<int> afterStop{0};
    std::atomic<bool> stopped{false};
    // The handler runs on the queue while the test thread sets the flag, so both values are
    // atomic. The flag is raised only once stop() has returned, so a run that sees it is one too
    // many.
    ASSERT_TRUE(source_.start(config, queue_, [&](Picture) { if (stopped) ++afterStop; }, sink_.errors()));
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(win.command("bars"));
    source_.stop();
    stopped = true;
    queue_.sync([] {});  // everything queued before has run
    EXPECT_EQ(afterStop.load(), 0);
}

// Here stop() is called from the queue's own thread, inside a handler. If it waited for running
// handlers to end, it would wait for itself.
TEST_F(X11CaptureTest, HandlerMayStopTheCapture) {
    xtest::XWin win({"--title", "self-stop", "--bars"});
    ASSERT_NE(win.id(), 0u);
    CaptureConfig config;
    config.window = win.id();
    config.minInterval = 1ms;
    std::atomic<int> pictures{0};
    ASSERT_TRUE(source_.start(config, queue_, [&](Picture) {
        ++pictures;
        source_.stop();
    }, sink_.errors()));
    ASSERT_TRUE(xtest::waitFor([&] { return pictures.load() == 1; })) << "no picture";
    // Ten more redraws give the source the chance to deliver again, and the sync lets whatever was
    // queued run before the count is read.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(win.command("bars"));
    queue_.sync([] {});
    EXPECT_EQ(pictures.load(), 1);
}

// The way pixels come (QUORVI_EXPECT_GRAB: shmFd by default; the ctest entries run this once more
// without MIT-SHM and in an IPC namespace of its own, where the server cannot see System V segments).
TEST(CaptureGrabPath, AsTheServerAllows) {
    // Read from the environment so that one test body can serve each setup; the wanted name is
    // compared with the table at the end.
    const char* expected = std::getenv("QUORVI_EXPECT_GRAB");
    const std::string want = expected ? expected : "shmFd";
    xtest::XWin win({"--title", "path", "--geometry", "200x150+10+10", "--fill", "336699"});
    ASSERT_NE(win.id(), 0u);
    SerialQueue queue("capture-path");
    PictureSink sink;
    X11ScreenCaptureSource source;
    CaptureConfig config;
    config.window = win.id();
    config.format = PixelFormat::i420;
    ASSERT_TRUE(source.start(config, queue, sink.frames(), sink.errors()));
    ASSERT_TRUE(sink.waitFrames(1));
    source.stop();
    const Picture p = sink.picture(0);
    ASSERT_EQ(p.format, PixelFormat::i420);
    // 0x336699 in BT.709 full range.
    const double y = 0.2126 * 0x33 + 0.7152 * 0x66 + 0.0722 * 0x99;
    // The weighted sum is 10.8 + 73.0 + 11.0, about 95. It is read at 75 x 200 + 100, the middle
    // of the 200 x 150 luma plane, so the pixels are checked as well as the path they took.
    EXPECT_NEAR(p.data[p.planeOffset(0) + 75 * 200 + 100], y, 2);
    const auto path = source.grabPath();
    ASSERT_TRUE(path);
    // Indexed by the value of the path, so the order of the names must follow that of the
    // enumerators.
    const char* names[] = {"shmFd", "shmSysV", "getImage"};
    EXPECT_EQ(names[static_cast<int>(*path)], want);
}

}  // namespace
}  // namespace quorvi::app::platform
