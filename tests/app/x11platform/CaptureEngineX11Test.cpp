// The capture engine on a real X server: xwin windows captured through Composite, encoded by
// libavcodec and decoded again to check what a client would see; xdotool resizes and minimises.
#include "app/capture/LibavEncoderContext.hpp"
#include "app/capture/ScreenCaptureEngine.hpp"
#include "app/platform/linux/X11ScreenCaptureSource.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "tests/app/capture/ReferenceDecoders.hpp"
#include "tests/app/x11platform/WaitableList.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using xtest::XWin;

// Every unit the engine hands out, for the test thread to wait on.
class UnitSink {
public:
    // The callback holds a bare pointer to this sink, so the sink has to outlive the engine it is
    // given to. The fixture sees to that by declaring units_ before engine_.
    ScreenCaptureEngine::FrameSink sink() {
        return [this](EncodedFrame f) { frames_.push(std::move(f)); };
    }
    // The count is a total over the sink's life and is never reset, so a test that wants a new
    // unit reads count() first and waits for that number plus one.
    bool waitCount(std::size_t n, std::chrono::milliseconds limit = 5s) { return frames_.waitCount(n, limit); }
    // Waits for a unit after the first `from` that satisfies `match`; its index.
    std::optional<std::size_t> waitFor(std::size_t from, const std::function<bool(const EncodedFrame&)>& match,
                                       std::chrono::milliseconds limit = 5s) {
        // The index counts from the first unit of the sink, not from `from`, so it can be used
        // directly on what frames() returns.
        return frames_.waitMatch(from, match, limit);
    }
    // Waits until `quiet` passes without a new unit (at most `limit`); false when units kept coming.
    bool waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 10s) {
        return frames_.waitQuiet(quiet, limit);
    }
    // Returned by value: a test can index the list and hold references into it while the engine
    // goes on pushing units.
    std::vector<EncodedFrame> frames() { return frames_.all(); }
    std::size_t count() { return frames_.count(); }

private:
    xtest::WaitableList<EncodedFrame> frames_;
};

// The width a keyframe decodes to on its own (0 for any other unit).
int keyframeWidth(const EncodedFrame& f) {
    // A unit that is no keyframe refers to pictures before it and cannot be decoded alone, so it
    // is turned away before the decoder is asked.
    if (!f.keyframe) return 0;
    const auto decoded = testing::decodeWithLibavcodec(f.codec, {f.data});
    // A keyframe that fails to decode also gives 0, so a wait for a certain width passes over it
    // instead of matching by accident.
    return decoded.pictures.size() == 1 ? decoded.pictures[0].width : 0;
}

// Builds a fresh engine on its own X connection for each test and collects its units in units_.
// The engine works on source_, the window server, the factory and the sink, so it is declared
// last: members are destroyed in reverse order, and it goes while those still exist.
class CaptureEngineX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = platform::XConnection::open();
        ASSERT_TRUE(conn_);
        windows_ = std::make_unique<platform::X11WindowServer>(*conn_);
        engine_ = std::make_unique<ScreenCaptureEngine>(source_, *windows_, factory_, nullptr, 1);
        // The handler is set before a test can start a capture, because the first unit is the
        // keyframe the rest of the stream is decoded from.
        engine_->setOnEncodedFrame(units_.sink());
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, and then there may be no engine. A
        // test that stopped the engine itself has it stopped a second time here, so a repeated
        // stop must end as well.
        if (engine_) {
            auto stopped = engine_->stopCapture();
            ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the stop did not end";
        }
    }
    // Polls because a window just created or resized may not be in the server's list at once. Both
    // filters are off, so the window is found whether or not it is on screen. If it never appears
    // the failure is recorded without ending the test, and the caller goes on with a default
    // WindowInfo.
    platform::WindowInfo info(std::uint32_t id) {
        platform::WindowInfo found;
        EXPECT_TRUE(xtest::waitFor([&] {
            const auto list = windows_->snapshot({.onScreenOnly = false, .excludeDesktopElements = false, .onlyWindow = id});
            if (list.empty()) return false;
            found = list.front();
            return true;
        })) << "window " << xtest::hex(id) << " is not in the window list";
        return found;
    }
    // Bounds the wait for a start and turns a timeout into an error value, so that the caller's
    // ASSERT_TRUE ends the test on a late start just as on a refused one.
    CaptureStartResult start(std::future<CaptureStartResult> f) {
        if (f.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the start did not end";
            return std::unexpected(CaptureStartError{"test", 0});
        }
        return f.get();
    }
    // Strips the units to the bytes the decoder takes. `from` should be the index of a keyframe,
    // since decoding cannot begin in the middle of a stream; an index past the end gives an empty
    // list.
    static std::vector<std::vector<std::uint8_t>> unitsOf(const std::vector<EncodedFrame>& frames, std::size_t from = 0) {
        std::vector<std::vector<std::uint8_t>> units;
        for (std::size_t i = from; i < frames.size(); ++i) units.push_back(frames[i].data);
        return units;
    }

    std::unique_ptr<platform::XConnection> conn_;
    std::unique_ptr<platform::X11WindowServer> windows_;
    platform::X11ScreenCaptureSource source_;
    LibavEncoderFactory factory_;
    UnitSink units_;
    std::unique_ptr<ScreenCaptureEngine> engine_;
};

// Captures a window that another one partly covers and decodes the whole stream. A grab of the
// screen would bring in the covering red; a grab of the window's own pixels gives bars only.
TEST_F(CaptureEngineX11Test, AnOccludedWindowStreamsItsOwnPixels) {
    XWin below({"--title", "bars", "--geometry", "640x400+40+40", "--bars"});
    XWin above({"--title", "occluder", "--geometry", "300x200+200+150", "--fill", "FF0000"});
    ASSERT_TRUE(below.id() && above.id());
    ASSERT_TRUE(start(engine_->startCapture(info(below.id()), 60, 2.0, std::nullopt)));
    ASSERT_TRUE(units_.waitCount(1)) << "no first unit";
    // The count is read before the redraw, so a unit that arrives quickly is not missed. Each pass
    // adds at least one unit or ends the test, so starting from one unit 99 passes are enough and
    // the limit of 400 is only a backstop.
    for (int i = 0; units_.count() < 100 && i < 400; ++i) {
        const std::size_t n = units_.count();
        ASSERT_TRUE(below.command("bars"));
        ASSERT_TRUE(units_.waitCount(n + 1)) << "no unit after bar frame " << i;
    }
    const auto frames = units_.frames();
    ASSERT_GE(frames.size(), 100u);
    EXPECT_TRUE(frames[0].keyframe);
    for (const auto& f : frames) {
        EXPECT_EQ(f.windowID, below.id());
        // The advertised size is the window's size times the scale of 2.0 given at the start: 640
        // x 400 becomes 1280 x 800. The encoded picture itself stays 640 x 400, as the decoded
        // sizes below show.
        EXPECT_EQ(f.advertisedWidth, 1280);
        EXPECT_EQ(f.advertisedHeight, 800);
    }
    // The stream is decoded from its first unit, because a later one builds on those before it.
    const auto decoded = testing::decodeWithLibavcodec(frames[0].codec, unitsOf(frames));
    ASSERT_EQ(decoded.errors, 0) << decoded.firstError;
    ASSERT_GE(decoded.pictures.size(), 100u);
    // First, middle and last picture: with 100 pictures these are 0, 50 and 99, so a fault that
    // only builds up along the stream is seen too.
    for (const std::size_t k : {std::size_t{0}, decoded.pictures.size() / 2, decoded.pictures.size() - 1}) {
        const auto& p = decoded.pictures[k];
        ASSERT_EQ(p.width, 640);
        ASSERT_EQ(p.height, 400);
        // Bar centres, the occluded middle included: black or white, never the occluder's red.
        for (int bar = 0; bar < 8; ++bar)
            for (const int y : {40, 200, 360}) {
                // Eight bars of 80 pixels fill the 640, so the centres are 40, 120 and so on to
                // 600. By the geometry asked for, the occluder covers about 160..460 x 110..310 of
                // this window, so in the row y = 200 the centres 200, 280, 360 and 440 lie beneath
                // it.
                const int x = bar * 80 + 40;
                const int luma = p.luma(x, y);
                EXPECT_TRUE(luma <= 6 || luma >= 249) << "picture " << k << " at " << x << "," << y << ": luma " << luma;
                // Black and white both have neutral chroma, 128. Red would push Cr far from it, so
                // a tint is caught even where the luma happens to pass.
                EXPECT_NEAR(p.cr(x, y), 128, 6) << "picture " << k << " at " << x << "," << y;
                EXPECT_NEAR(p.cb(x, y), 128, 6) << "picture " << k << " at " << x << "," << y;
            }
    }
}

// Pins down what a still window costs: after the first pictures the stream must fall silent. Units
// are told apart by their time stamps alone.
TEST_F(CaptureEngineX11Test, AStaticWindowGivesAKeyframeAndOneRefreshThenNothing) {
    XWin still({"--title", "still", "--geometry", "320x200+60+60", "--quadrants", "FF0000,00FF00,0000FF,FFFF00"});
    ASSERT_TRUE(still.id());
    ASSERT_TRUE(start(engine_->startCapture(info(still.id()), 45, 2.0, std::nullopt)));
    ASSERT_TRUE(units_.waitCount(1)) << "no first unit";
    // The list is read only after a full second of silence, so it is complete and its last entry
    // is really the last unit.
    ASSERT_TRUE(units_.waitQuiet(1s)) << "units kept coming from a still window";
    const auto frames = units_.frames();
    EXPECT_TRUE(frames.front().keyframe);
    // The keyframe and perhaps one repaint the redirection caused, each picture followed by at
    // most one refresh: the same picture 16 ms later.
    const auto isRefresh = [&](std::size_t i) { return i > 0 && frames[i].timeMicros == frames[i - 1].timeMicros + 16'000; };
    // Counts the units that are not refreshes. Units at times t, t + 16000, u and u + 16000 make
    // two pictures with one refresh each, which is the most this test accepts.
    std::size_t pictures = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!isRefresh(i)) ++pictures;
        if (isRefresh(i)) {
            EXPECT_FALSE(frames[i].keyframe) << "a refresh is no keyframe";
            EXPECT_FALSE(i > 1 && isRefresh(i - 1)) << "a second refresh of one picture";
        }
    }
    EXPECT_LE(pictures, 2u);
    // Checked before the last unit is judged: one unit alone has no predecessor and could not be a
    // refresh.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_TRUE(isRefresh(frames.size() - 1)) << "the last unit is the refresh";
}

// Takes one capture through growth, minimising and the end of its window. The order matters: each
// quiet check presumes that the step before it has settled.
TEST_F(CaptureEngineX11Test, ResizeThenMinimiseAndDestroy) {
    // Held by pointer so that the window can be destroyed in the middle of the test while the
    // capture is still running.
    auto win = std::make_unique<XWin>(std::vector<std::string>{"--title", "resized", "--geometry", "640x400+40+40", "--bars"});
    const std::uint32_t id = win->id();
    ASSERT_TRUE(id);
    ASSERT_TRUE(start(engine_->startCapture(info(id), 45, 2.0, std::nullopt)));
    ASSERT_TRUE(units_.waitCount(1));
    // Read before the resize, so that only units sent after this point can match the wait for the
    // new size.
    const std::size_t before = units_.count();
    xtest::sh("xdotool windowsize " + std::to_string(id) + " 800 500");
    // The size check that follows must find the new size, so the test first waits until the window
    // list reports the width of 800.
    ASSERT_TRUE(xtest::waitFor([&] { return info(id).bounds.width == 800; })) << "the window did not grow";
    engine_->checkWindowSizeNow();
    ASSERT_TRUE(win->command("bars"));
    // 800 times the scale of 2.0 is 1600. A keyframe is demanded because a client cannot carry on
    // with pictures of the old size; the decode below proves that this unit stands alone.
    const auto resized = units_.waitFor(before, [](const EncodedFrame& f) { return f.keyframe && f.advertisedWidth == 1600; });
    ASSERT_TRUE(resized) << "no keyframe at the new size within 5 s";
    const auto frames = units_.frames();
    EXPECT_EQ(frames[*resized].advertisedHeight, 1000);
    const auto decoded = testing::decodeWithLibavcodec(frames[*resized].codec, {frames[*resized].data});
    ASSERT_EQ(decoded.pictures.size(), 1u) << decoded.firstError;
    EXPECT_EQ(decoded.pictures[0].width, 800);
    EXPECT_EQ(decoded.pictures[0].height, 500);

    // The --sync makes xdotool return only once the window is minimised, so the quiet period is
    // not measured too early.
    xtest::sh("xdotool windowminimize --sync " + std::to_string(id));
    ASSERT_TRUE(units_.waitQuiet(500ms)) << "a minimised window kept streaming";
    win.reset();
    ASSERT_TRUE(units_.waitQuiet(500ms)) << "a destroyed window kept streaming";
    auto stopped = engine_->stopCapture();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    // After the stop has ended, the state must show neither a running stream nor an encoder left
    // in the cache.
    const auto s = engine_->state();
    EXPECT_FALSE(s.streaming);
    EXPECT_TRUE(s.encoderCacheKeys.empty());
}

// Follows three sizes that change apart from one another: the advertised size stays at display
// size times scale, while the encoder shrinks first with the link and then with the quality the
// client picks.
TEST_F(CaptureEngineX11Test, TheDisplayFollowsTheLinkAndTheClientsQuality) {
    ASSERT_TRUE(start(engine_->startDesktopCapture({0, 0, 1920, 1080}, ScreenCaptureEngine::desktopWindowID, 45, 2.0, true)));
    auto s = engine_->state();
    // The display of 1920 x 1080 at scale 2.0 gives 3840 x 2160 here, yet the encoder works at
    // 1920 x 1080.
    EXPECT_EQ(s.encodedWidth, 3840);
    EXPECT_EQ(s.encodedHeight, 2160);
    EXPECT_EQ(s.activeEncoderWidth, 1920);
    EXPECT_EQ(s.activeEncoderHeight, 1080);
    ASSERT_TRUE(units_.waitCount(1)) << "no unit of the screen (the screenshot fallback gives one)";
    EXPECT_TRUE(units_.frames()[0].keyframe);
    EXPECT_EQ(units_.frames()[0].windowID, ScreenCaptureEngine::desktopWindowID);

    // Taken before the tier changes, so a keyframe of the earlier encoder cannot be taken for the
    // one the switch must bring.
    const std::size_t onLan = units_.count();
    engine_->setNetworkTier(StreamNetworkTier::wan_relay, 300);
    s = engine_->state();
    EXPECT_EQ(s.activeEncoderWidth, 1280);
    EXPECT_EQ(s.activeEncoderHeight, 720);
    // A keyframe of the relay's size follows (the first picture the new encoder takes).
    EXPECT_TRUE(units_.waitFor(onLan, [](const EncodedFrame& f) { return keyframeWidth(f) == 1280; }))
        << "no 1280 x 720 keyframe after the switch to the relay";

    // Counted again once the relay's keyframe is in. The quality change then has to bring a
    // keyframe of its own, 960 wide instead of 1280.
    const std::size_t before = units_.count();
    ClientStreamQualityConfig low;
    low.mode = StreamQualityMode::low;
    engine_->setClientQuality(low);
    // The width is read by decoding the keyframe, because the advertised width would not tell: it
    // remains 3840 through the change.
    const auto key = units_.waitFor(before, [](const EncodedFrame& f) { return keyframeWidth(f) == 960; });
    ASSERT_TRUE(key) << "no 960 x 540 keyframe after the quality change";
    const auto frames = units_.frames();
    EXPECT_EQ(frames[*key].codec, VideoCodec::hevc);
    EXPECT_EQ(frames[*key].advertisedWidth, 3840);
    const auto decoded = testing::decodeWithLibavcodec(VideoCodec::hevc, {frames[*key].data});
    ASSERT_EQ(decoded.pictures.size(), 1u) << decoded.firstError;
    EXPECT_EQ(decoded.pictures[0].height, 540);
}

// What the state tells of the running encoder: its rate (lowered by congestion), its frame rate, and
// the keyframes sent, as counted in what went out.
TEST_F(CaptureEngineX11Test, TheStateCountsKeyframesAndFollowsTheRate) {
    XWin win({"--title", "rate", "--geometry", "640x400+40+40", "--bars"});
    ASSERT_TRUE(win.id());
    engine_->setNetworkTier(StreamNetworkTier::lan, 2);
    ASSERT_TRUE(start(engine_->startCapture(info(win.id()), 45, 2.0, std::nullopt)));
    ASSERT_TRUE(units_.waitCount(1));
    // Counts afresh in what the sink received at each call. This gives a figure independent of the
    // engine's own counter, so the two can be held against each other.
    const auto keyframesSent = [&] {
        const auto frames = units_.frames();
        return static_cast<std::uint64_t>(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.keyframe; }));
    };
    auto s = engine_->state();
    EXPECT_GT(s.activeEncoderBitRate, 0);
    EXPECT_EQ(s.activeEncoderFPS, 45);
    EXPECT_EQ(s.keyframeCount, keyframesSent());
    EXPECT_GE(s.keyframeCount, 1u);
    // Kept as the yardstick for the congestion step, which asks only that the rate falls below it
    // and not by how much.
    const std::int64_t fullRate = s.activeEncoderBitRate;

    // The counter must pass this value after the request. The window is not redrawn here, so the
    // keyframe has to come without a change on screen.
    const std::uint64_t before = s.keyframeCount;
    engine_->requestKeyframe();
    ASSERT_TRUE(xtest::waitFor([&] { return engine_->state().keyframeCount > before; }, 10s))
        << "a requested keyframe is not counted";
    // The counter and the arrival of the unit need not move at the same instant, so the two are
    // polled until they agree.
    EXPECT_TRUE(xtest::waitFor([&] { return keyframesSent() == engine_->state().keyframeCount; }))
        << "counted " << engine_->state().keyframeCount << ", sent " << keyframesSent();

    // A still window soon stops giving pictures, so the poll below redraws it each time to keep
    // the encoder fed until the lower rate shows in the state.
    engine_->handleCongestion();
    ASSERT_TRUE(xtest::waitFor([&] {
        win.command("bars");
        const auto now = engine_->state();
        return now.congestionLevel >= 1 && now.activeEncoderBitRate < fullRate;
    }, 10s)) << "congestion did not lower the encoder's rate";
    // Congestion takes its toll on the bit rate; at this level the frame rate stays as it was
    // started.
    EXPECT_EQ(engine_->state().activeEncoderFPS, 45);
}

// The display engine leaves an input method's window out when asked to and when its class names
// one: a red window with a green window over it, as the client decodes the screen.
TEST_F(CaptureEngineX11Test, TheDisplayLeavesInputMethodWindowsOut) {
    // One row of the table: the overlay's window class, whether exclusion is asked for, and the
    // luma expected where the overlay lies. Red gives 0.2126 x 255 = 54 and green 0.7152 x 255 =
    // 182, far enough apart for a tolerance of 8.
    struct Case {
        const char* wmClass;
        bool exclude;
        int luma;  // BT.709 full range: red 54, green 182
        const char* what;
    };
    const Case cases[] = {
        {"ibus-ui-gtk3,Ibus-ui-gtk3", true, 54, "left out: red"},
        {"ibus-ui-gtk3,Ibus-ui-gtk3", false, 182, "exclusion off: its own green"},
        {"editor,Editor", true, 182, "no input method: its own green"},
    };
    // Each pass makes its own two windows and stops its own capture, while the sink and the engine
    // are shared by the three passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XWin red({"--title", "red", "--geometry", "600x400+200+200", "--fill", "FF0000"});
        XWin overlay({"--title", "overlay", "--class", c.wmClass, "--geometry", "240x120+400+300", "--fill", "00FF00"});
        ASSERT_TRUE(red.id() && overlay.id());
        // The position is read back from the server rather than taken from the geometry asked for,
        // since a window manager may place the window elsewhere.
        const platform::Rect bounds = info(overlay.id()).bounds;
        const int cx = static_cast<int>(bounds.x + bounds.width / 2), cy = static_cast<int>(bounds.y + bounds.height / 2);
        // The sink still holds the units of earlier cases, so this is the index at which the
        // stream of this case begins.
        const std::size_t from = units_.count();
        ASSERT_TRUE(start(engine_->startDesktopCapture({0, 0, 1920, 1080}, ScreenCaptureEngine::desktopWindowID, 45,
                                                       2.0, c.exclude)));
        // The centre and two points towards opposite corners. The overlay is 240 x 120, so offsets
        // of 100 and 50 stay 20 and 10 pixels inside its edges.
        const std::vector<std::pair<int, int>> points{{cx, cy}, {cx - 100, cy - 50}, {cx + 100, cy + 50}};
        const auto shows = [&](const testing::DecodedPicture& p) {
            return std::ranges::all_of(points, [&](auto xy) { return std::abs(p.luma(xy.first, xy.second) - c.luma) <= 8; });
        };
        // A still screen: the keyframe, the repaints the redirection asks for, a refresh; then
        // quiet. Until the covered window has repainted, a picture may lack it: the stream's last
        // picture once it is quiet is looked at, again after each further unit.
        ASSERT_TRUE(units_.waitCount(from + 1)) << "no unit of the screen";
        testing::DecodeResult decoded;
        // Leaves when the last picture shows the expected colour, or when 10 s pass without a
        // further unit. In the second case the checks after the loop fail and name the point and
        // its luma.
        do {
            ASSERT_TRUE(units_.waitQuiet(1s)) << "units kept coming from a still screen";
            const auto frames = units_.frames();
            // The stream of this case is decoded from its start on each pass, since its newest
            // picture depends on the earlier ones.
            decoded = testing::decodeWithLibavcodec(frames[from].codec, unitsOf(frames, from));
            ASSERT_EQ(decoded.errors, 0) << decoded.firstError;
            ASSERT_FALSE(decoded.pictures.empty());
        } while (!shows(decoded.pictures.back()) && units_.waitCount(units_.count() + 1, 10s));
        const auto& p = decoded.pictures.back();
        ASSERT_EQ(p.width, 1920);
        for (const auto& [x, y] : points) EXPECT_NEAR(p.luma(x, y), c.luma, 8) << "at " << x << "," << y;
        // The point (250, 250) is inside the red window and outside the overlay, so red here shows
        // that the desktop was captured and that only the overlay is in question.
        EXPECT_NEAR(p.luma(250, 250), 54, 8) << "the red window itself";
        // Stopping inside the loop ends this stream before the next case reads its starting index;
        // otherwise late units of this one would be decoded as part of the next.
        auto stopped = engine_->stopCapture();
        ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    }
}

// A popup with a transparent margin of 12 around its content is cut down to that content. The cut
// must show in three places: the reported inset, the advertised size and the decoded picture.
TEST_F(CaptureEngineX11Test, AnArgbPopupIsTrimmedToItsContent) {
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, platform::Rect>> insets;
    engine_->setOnContentInsetDetected([&](std::uint32_t id, platform::Rect r) {
        // The handler can run on another thread than the test, so the list is touched only under
        // the mutex, here and where it is read.
        std::lock_guard lock(mutex);
        insets.emplace_back(id, r);
    });
    XWin popup({"--title", "popup", "--type", "popup_menu", "--override-redirect", "--argb", "--geometry",
                "224x154+300+200", "--fill", "FF30A050", "--margin", "12"});
    ASSERT_TRUE(popup.id());
    ASSERT_TRUE(start(engine_->startCapture(info(popup.id()), 45, 2.0, true)));
    ASSERT_TRUE(units_.waitCount(1)) << "no first unit";
    // The same colour again: the look does not change, but the redraw makes the capture deliver
    // another picture.
    ASSERT_TRUE(popup.command("fill FF30A050"));
    // Searched from index 0 because the trim may already have happened by the first unit. The
    // content is 224 - 2 x 12 = 200 wide, and the scale of 2.0 makes that 400.
    const auto trimmed = units_.waitFor(0, [](const EncodedFrame& f) { return f.advertisedWidth == 400; });
    ASSERT_TRUE(trimmed) << "no unit of the trimmed size";
    {
        std::lock_guard lock(mutex);
        // Exactly one report: an inset that stays the same is not announced again with each
        // picture.
        ASSERT_EQ(insets.size(), 1u);
        EXPECT_EQ(insets[0].first, popup.id());
        // The inset is in the window's own pixels, without the scale: it starts at 12, 12 and
        // measures 200 by 154 - 2 x 12 = 130.
        EXPECT_EQ(insets[0].second, (platform::Rect{12, 12, 200, 130}));
    }
    const auto frames = units_.frames();
    EXPECT_EQ(frames[*trimmed].advertisedHeight, 260);
    // Decoding begins at the first trimmed unit, because the picture size changes there and the
    // units before it belong to the untrimmed stream.
    const auto decoded = testing::decodeWithLibavcodec(VideoCodec::h264, unitsOf(frames, *trimmed));
    ASSERT_FALSE(decoded.pictures.empty()) << decoded.firstError;
    // The fill 30A050 has a luma of 0.2126 x 48 + 0.7152 x 160 + 0.0722 x 80 = 130. The corner
    // points below lie two pixels inside the 200 x 130 picture, where a leftover margin would show
    // first.
    const auto& p = decoded.pictures.back();
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 130);
    // The popover's own green up to its edges: no transparent margin left.
    for (const auto& [x, y] : {std::pair{2, 2}, {197, 2}, {2, 127}, {197, 127}, {100, 65}})
        EXPECT_NEAR(p.luma(x, y), 130, 8) << x << "," << y;
}

// The screen's pixel at (x, y) as `import` reads it: R, G, B.
std::array<int, 3> screenPixel(int x, int y) {
    // The text form starts with a header line, so only the last line, that of the one pixel, is
    // kept.
    const std::string out = xtest::sh("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                                      " -depth 8 txt:- | tail -n 1");
    // -1 is no colour value, so it marks a pixel that could not be read; the caller checks for it
    // before comparing.
    std::array<int, 3> rgb{-1, -1, -1};
    if (const auto open = out.find('('); open != std::string::npos)
        std::sscanf(out.c_str() + open, "(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]);
    return rgb;
}

int bt709Luma(const std::array<int, 3>& rgb) {
    // The weights add up to 1, so white gives 255. Cyan (0, 255, 255) gives 182.4 + 18.4, rounded
    // to 201.
    return static_cast<int>(std::lround(0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]));
}

// A half transparent popup cannot be shown rightly from its own pixels alone, so the engine has to
// go over to an opaque picture of the screen's rectangle. The test holds that picture against what
// another program reads from the screen.
TEST_F(CaptureEngineX11Test, ATranslucentPopupIsCapturedOverWhatLiesBelow) {
    XWin below({"--title", "below", "--geometry", "500x400+200+150", "--fill", "2040E0"});
    XWin popup({"--title", "translucent", "--type", "popup_menu", "--override-redirect", "--argb", "--geometry",
                "200x140+300+250", "--fill", "80FF8000"});
    // Over the popup's bottom-right corner (popup 140..200 x 80..140): the screen under the popup
    // shows it, the popup's own pixmap does not.
    XWin over({"--title", "over", "--override-redirect", "--geometry", "80x80+440+330", "--fill", "00FFFF"});
    ASSERT_TRUE(below.id() && popup.id() && over.id());
    const auto window = info(popup.id());
    EXPECT_EQ(window.layer, 3) << "an ARGB popup menu floats";
    ASSERT_TRUE(start(engine_->startCapture(window, 45, 2.0, std::nullopt)));
    ASSERT_TRUE(units_.waitCount(1)) << "no first unit";
    // The capture does not start out opaque for this window; the engine changes over while it
    // runs, so the state is polled.
    ASSERT_TRUE(xtest::waitFor([&] { return engine_->state().config->opaque; }, 5s)) << "no switch to opaque";
    // Counted after the switch was seen. The redraw must then bring one more unit, and the last
    // decoded picture is thus one that arrived after the switch.
    const std::size_t switched = units_.count();
    ASSERT_TRUE(popup.command("fill 80FF8000"));
    ASSERT_TRUE(units_.waitCount(switched + 1)) << "no unit after the switch";
    const auto frames = units_.frames();
    const auto decoded = testing::decodeWithLibavcodec(frames[0].codec, unitsOf(frames));
    ASSERT_FALSE(decoded.pictures.empty()) << decoded.firstError;
    const auto& p = decoded.pictures.back();
    ASSERT_EQ(p.width, 200);
    ASSERT_EQ(p.height, 140);
    // The picture is the screen's rectangle: where the popup's pixels are on screen, `import`
    // reads the same blend, and where the other window covers the popup, that window.
    const int wx = static_cast<int>(window.bounds.x), wy = static_cast<int>(window.bounds.y);
    // The first two points lie where only the popup covers the window below, the last two in the
    // corner 140..200 x 80..140 that the cyan window covers.
    for (const auto& [x, y] : {std::pair{20, 20}, {100, 70}, {180, 120}, {150, 90}}) {
        const auto rgb = screenPixel(wx + x, wy + y);
        ASSERT_GE(rgb[0], 0) << "import read nothing";
        EXPECT_NEAR(p.luma(x, y), bt709Luma(rgb), 6) << x << "," << y;
    }
    // Agreement with the screen alone would also hold if the cyan window had never come out on
    // top. This fixed luma of 201 proves that it did.
    EXPECT_NEAR(p.luma(180, 120), bt709Luma({0, 255, 255}), 6) << "the covering window's cyan";
    // 200 times 2.0 is 400. The units sent before the switch are counted too, so no trimmed size
    // may appear even for a moment.
    EXPECT_EQ(std::ranges::count_if(units_.frames(), [](const EncodedFrame& f) { return f.advertisedWidth != 400; }), 0)
        << "never trimmed";
}

// The counterpart of the ARGB popup: the same geometry and margin but no alpha channel. There is
// nothing transparent to cut, so the margin counts as part of the menu and must be kept.
TEST_F(CaptureEngineX11Test, ANativePopupMenuIsCapturedOpaqueAndWhole) {
    XWin menu({"--title", "menu", "--type", "popup_menu", "--override-redirect", "--geometry", "224x154+300+200",
               "--fill", "30A050", "--margin", "12"});
    ASSERT_TRUE(menu.id());
    const auto window = info(menu.id());
    EXPECT_EQ(window.layer, 101);
    ASSERT_TRUE(start(engine_->startCapture(window, 45, 2.0, std::nullopt)));
    // Read straight after the start and without polling: format and opacity are settled by then,
    // unlike with the translucent popup, which changes over later.
    const auto s = engine_->state();
    EXPECT_TRUE(s.isNativeMenuPopover);
    EXPECT_EQ(s.config->format, platform::PixelFormat::i420);
    EXPECT_TRUE(s.config->opaque);
    ASSERT_TRUE(units_.waitCount(1)) << "no first unit";
    ASSERT_TRUE(menu.command("fill 30A050"));
    ASSERT_TRUE(units_.waitCount(2)) << "no second unit";
    const auto frames = units_.frames();
    const auto decoded = testing::decodeWithLibavcodec(VideoCodec::h264, unitsOf(frames));
    ASSERT_FALSE(decoded.pictures.empty()) << decoded.firstError;
    // The full 224 x 154. A trim by the margin of 12 would have given 200 x 130.
    EXPECT_EQ(decoded.pictures.back().width, 224);
    EXPECT_EQ(decoded.pictures.back().height, 154);
    // The point (4, 77) is in the left margin, halfway down.
    EXPECT_LE(decoded.pictures.back().luma(4, 77), 6) << "the black margin stays";
    EXPECT_FALSE(engine_->state().pixelCropRect);
    // 224 times 2.0 is 448, in each unit from the first to the last.
    for (const auto& f : frames) EXPECT_EQ(f.advertisedWidth, 448);
}

}  // namespace
}  // namespace quorvi::app
