// The window sharing stand-in over real X windows and real capture engines: which windows get
// engines, the topology it publishes, where keyframe, congestion and settings calls go, and the
// frames it holds for a test.
#include "app/sharing/SharingStandIn.hpp"

#include "app/platform/linux/RandrScreens.hpp"
#include "app/platform/linux/X11WindowControl.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/support/QueueTimers.hpp"
#include "app/support/SerialQueue.hpp"
#include "tests/app/x11platform/XRig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using xtest::XWin;

// What the tests check of an encoded frame; the timestamp-like 64-bit argument and the data are
// dropped by the handler.
struct SentFrame {
    std::uint8_t codec = 0;
    bool keyframe = false;
    std::uint32_t window = 0;
    int width = 0, height = 0;
};

class SharingStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        conn_ = platform::XConnection::open();
        ASSERT_TRUE(conn_);
        windows_ = std::make_unique<platform::X11WindowServer>(*conn_);
        control_ = std::make_unique<platform::X11WindowControl>(*conn_);
        main_.sync([&] {
            sharing_ = std::make_unique<SharingStandIn>(SharingStandIn::Services{
                .log = log_,
                .timers = timers_,
                .windows = *windows_,
                .control = *control_,
                .screens = screens_,
                .makeEngine = SharingStandIn::x11Engines(),
                .hostName = "testhost",
            });
            sharing_->setOnEncodedFrame([this](std::uint8_t codec, std::uint8_t flags, std::uint32_t window,
                                               std::uint64_t, std::uint16_t w, std::uint16_t h,
                                               std::span<const std::uint8_t>) {
                // The test thread reads the lists while the handlers append to them, so both sides
                // take this lock.
                std::lock_guard lock(mutex_);
                frames_.push_back({codec, (flags & 1) != 0, window, w, h});
            });
            sharing_->setOnTopologyChanged([this](const std::vector<WindowTopologyItem>& items) {
                std::lock_guard lock(mutex_);
                topologies_.push_back(items);
            });
        });
    }
    void TearDown() override {
        // This must happen before the fixture's members go. The handlers use mutex_, frames_ and
        // topologies_, which are declared after sharing_ and would otherwise be destroyed before
        // it.
        main_.sync([&] { sharing_.reset(); });
    }

    // On the stand-in's thread.
    template <typename F>
    auto onMain(F fn) {
        using R = decltype(fn());
        // A void result cannot be stored, so it gets its own branch. Other results are
        // default-constructed here and assigned on the queue, so their type must allow both. The
        // references stay valid because sync returns after the function has run.
        if constexpr (std::is_void_v<R>) {
            main_.sync([&] { fn(); });
        } else {
            R out{};
            main_.sync([&] { out = fn(); });
            return out;
        }
    }
    std::vector<SharingEngineSnapshot> engines() { return onMain([&] { return sharing_->engines(); }); }
    // Looks the window up in a fresh snapshot. An absent result means the window has no engine at
    // that moment, which is how the tests see that one has stopped.
    std::optional<SharingEngineSnapshot> engine(std::uint32_t id) {
        for (auto& e : engines())
            if (e.windowID == id) return e;
        return std::nullopt;
    }
    // Frames stay in order of arrival, so front() is the first one sent for the window and back()
    // the newest. Nothing clears the list during a test.
    std::vector<SentFrame> framesOf(std::uint32_t window) {
        std::lock_guard lock(mutex_);
        std::vector<SentFrame> out;
        for (const auto& f : frames_)
            if (f.window == window) out.push_back(f);
        return out;
    }
    // Empty both when nothing was published and when the last published list was empty.
    // topologyCount tells the two apart.
    std::vector<WindowTopologyItem> lastTopology() {
        std::lock_guard lock(mutex_);
        return topologies_.empty() ? std::vector<WindowTopologyItem>{} : topologies_.back();
    }
    std::size_t topologyCount() {
        std::lock_guard lock(mutex_);
        return topologies_.size();
    }
    // Waits until the window server lists the window on screen. Tests call this before sharing the
    // app, so that its windows are there to be found. A timeout gives 0, which fails the caller's
    // ASSERT_TRUE.
    std::size_t waitListed(std::uint32_t id) {
        std::size_t listed = 0;
        xtest::waitFor([&] {
            listed = windows_->snapshot({.onScreenOnly = true, .onlyWindow = id}).size();
            return listed > 0;
        });
        return listed;
    }
    static std::vector<std::uint32_t> ids(const std::vector<WindowTopologyItem>& items) {
        std::vector<std::uint32_t> out;
        for (const auto& i : items) out.push_back(i.window_id);
        return out;
    }

    CallLog log_;
    // Declared before the timers, which are built over it, so the queue also outlives them.
    SerialQueue main_{"main"};
    QueueTimers timers_{main_};
    std::unique_ptr<platform::XConnection> conn_;
    std::unique_ptr<platform::X11WindowServer> windows_;
    std::unique_ptr<platform::X11WindowControl> control_;
    platform::RandrScreens screens_;
    std::unique_ptr<SharingStandIn> sharing_;
    std::mutex mutex_;
    std::vector<SentFrame> frames_;
    std::vector<std::vector<WindowTopologyItem>> topologies_;
};

TEST_F(SharingStandInTest, AnAppsWindowsStreamUnderItsFrontmostAndGoneOnesStop) {
    XWin first({"--title", "first", "--class", "demo,DemoApp", "--geometry", "320x200+40+40", "--bars"});
    XWin other({"--title", "other app", "--class", "other,OtherApp", "--geometry", "200x100+600+40"});
    XWin second({"--title", "second", "--class", "demo,DemoApp", "--geometry", "240x160+300+300", "--bars"});
    ASSERT_TRUE(first.id() && other.id() && second.id());
    // The other app's window is awaited too. Its absence from the topology then comes from not
    // being shared, not from being mapped late.
    for (auto id : {first.id(), other.id(), second.id()}) ASSERT_TRUE(waitListed(id));
    // The last mapped is the frontmost of its app.
    onMain([&] { sharing_->addSharedApp("DemoApp"); });

    // Read without a wait: the topology has to be published by the time addSharedApp returns.
    auto items = lastTopology();
    ASSERT_EQ(items.size(), 2u);
    // The list is ordered by window id, not by stacking, so the frontmost window may stand
    // anywhere in it. The map below finds entries by id instead.
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                               [](const auto& a, const auto& b) { return a.window_id < b.window_id; }));
    std::map<std::uint32_t, WindowTopologyItem> byID;
    for (const auto& i : items) byID[i.window_id] = i;
    ASSERT_TRUE(byID.contains(first.id()) && byID.contains(second.id())) << "the other app is not shared";
    const auto& primary = byID[second.id()];
    const auto& child = byID[first.id()];
    // Kind 0 with parent 0 is the app's frontmost window. Its other window has kind 1 and names
    // the frontmost as its parent.
    EXPECT_EQ(primary.kind, 0);
    EXPECT_EQ(primary.parent_window_id, 0u);
    EXPECT_EQ(primary.title, "second");
    EXPECT_EQ(primary.width, 240);
    EXPECT_EQ(primary.height, 160);
    EXPECT_FALSE(primary.icon_png_b64);
    EXPECT_EQ(child.kind, 1);
    EXPECT_EQ(child.parent_window_id, second.id());
    // Positions are relative to the parent: 40 - 300 = -260 on both axes. They are negative
    // because the child lies up and to the left.
    EXPECT_EQ(child.rel_x, -260);
    EXPECT_EQ(child.rel_y, -260);

    ASSERT_EQ(engines().size(), 2u);
    for (auto id : {first.id(), second.id()}) {
        ASSERT_TRUE(xtest::waitFor([&] { return !framesOf(id).empty(); })) << "no frame of " << xtest::hex(id);
        const auto f = framesOf(id).front();
        EXPECT_TRUE(f.keyframe) << "the first unit is a keyframe";
        EXPECT_EQ(f.codec, 1) << "H.264";
    }
    // 240x160 points become 480x320 pixels.
    EXPECT_EQ(framesOf(second.id()).front().width, 480) << "twice the logical size";
    EXPECT_EQ(framesOf(second.id()).front().height, 320);

    // A resize reaches the topology and the engine within the size snapshot.
    ASSERT_EQ(std::system(("xdotool windowsize " + std::to_string(second.id()) + " 400 250").c_str()), 0);
    ASSERT_TRUE(xtest::waitFor([&] {
        for (const auto& i : lastTopology())
            if (i.window_id == second.id()) return i.width == 400 && i.height == 250;
        return false;
    })) << "the new size was not published";
    ASSERT_TRUE(xtest::waitFor([&] {
        // Redrawing on each poll gives the engine new content to encode. Reading back() is valid
        // because a frame of this window was already seen above. The expected size is again
        // doubled: 400x250 gives 800x500.
        second.command("bars");
        const auto sent = framesOf(second.id());
        return sent.back().width == 800 && sent.back().height == 500;
    })) << "the engine did not follow the new size";

    // The window closes: its engine stops, the topology keeps the other one.
    const std::size_t published = topologyCount();
    // The id is kept because the checks below need it after the window's process has ended.
    const std::uint32_t gone = first.id();
    first.process().finish(10s);
    ASSERT_TRUE(xtest::waitFor([&] { return !engine(gone); })) << "the closed window's engine runs on";
    EXPECT_EQ(ids(lastTopology()), std::vector<std::uint32_t>{second.id()});
    EXPECT_GT(topologyCount(), published);
    // Counted after the other window has gone, so any growth from here on shows that this engine
    // outlived the closing.
    const std::size_t before = framesOf(second.id()).size();
    ASSERT_TRUE(xtest::waitFor([&] {
        second.command("bars");
        return framesOf(second.id()).size() > before;
    })) << "the remaining window stopped streaming";

    onMain([&] { sharing_->stopAll(); });
    EXPECT_TRUE(engines().empty());
    // stopAll has to publish an empty list. Topologies were sent before, so an empty result here
    // cannot mean that none was ever published.
    EXPECT_TRUE(lastTopology().empty());
}

TEST_F(SharingStandInTest, CallsForZeroOrUnknownWindowsReachEveryEngineAndSettingsEveryOne) {
    XWin a({"--title", "a", "--class", "a,RouteApp", "--geometry", "320x200+40+40", "--bars"});
    XWin b({"--title", "b", "--class", "b,RouteApp", "--geometry", "320x200+400+40", "--bars"});
    ASSERT_TRUE(waitListed(a.id()) && waitListed(b.id()));
    onMain([&] {
        sharing_->setNetworkTier(StreamNetworkTier::lan);
        sharing_->addSharedApp("RouteApp");
    });
    ASSERT_TRUE(xtest::waitFor([&] { return !framesOf(a.id()).empty() && !framesOf(b.id()).empty(); }));
    // Dereferences the lookup without a check, so it may be used only while the window has an
    // engine.
    const auto keyframes = [&](std::uint32_t id) { return engine(id)->state.keyframeCount; };
    // The keyframes that open the streams must be counted first; otherwise they could pass for an
    // answer to the first request below.
    ASSERT_TRUE(xtest::waitFor([&] { return keyframes(a.id()) >= 1 && keyframes(b.id()) >= 1; }));

    // One request and the engines expected to answer it with a new keyframe.
    struct Case {
        const char* what;
        std::uint32_t window;
        bool reachesA, reachesB;
    };
    // Id 0 and an id that belongs to neither window go to both engines; a window's own id goes to
    // that window's engine.
    for (const Case& c : {Case{"its own window", a.id(), true, false}, Case{"window 0", 0, true, true},
                          Case{"an unknown window", 0x7654321, true, true}}) {
        // Taken anew for each case, so keyframes from the case before do not count.
        const auto ka = keyframes(a.id()), kb = keyframes(b.id());
        onMain([&] { sharing_->requestKeyframe(c.window); });
        EXPECT_TRUE(xtest::waitFor([&] {
            a.command("bars");
            b.command("bars");
            // An engine matches when its count has grown exactly if it should have. The last
            // condition keeps a case that reaches neither engine from passing on the first poll;
            // in the three cases here it holds.
            return (keyframes(a.id()) > ka) == c.reachesA && (keyframes(b.id()) > kb) == c.reachesB &&
                   (c.reachesA || c.reachesB);
        }, 5s)) << "keyframe for " << c.what;
    }
    // Like a keyframe request, a congestion report for an id without an engine goes to both.
    onMain([&] { sharing_->handleCongestion(0x7654321); });
    EXPECT_TRUE(xtest::waitFor([&] {
        return engine(a.id())->state.congestionLevel >= 1 && engine(b.id())->state.congestionLevel >= 1;
    })) << "congestion of an unknown window reaches every engine";

    onMain([&] { sharing_->setTargetFPS(20); });
    EXPECT_TRUE(xtest::waitFor([&] {
        for (const auto& e : engines())
            if (e.state.activeEncoderFPS > 20) return false;
        return true;
    })) << "the frame rate reached not every engine";
    ClientStreamQualityConfig low;
    low.mode = StreamQualityMode::low;
    // The codec choice serves as the visible sign that the settings arrived: the streams are
    // expected to begin as H.264, and every engine must report HEVC afterwards.
    low.preferHEVC = true;
    onMain([&] { sharing_->setClientQuality(low); });
    EXPECT_TRUE(xtest::waitFor([&] {
        a.command("bars");
        b.command("bars");
        const auto all = engines();
        return std::all_of(all.begin(), all.end(), [](const auto& e) { return e.state.activeEncoderUsingHEVC; });
    })) << "the quality reached not every engine";

    const auto texts = log_.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "MultiWindowCaptureManager.addSharedApp(\"RouteApp\")"), texts.end())
        << "the calls are logged as the recording stand-in logs them";
}

TEST_F(SharingStandInTest, TheDesktopStreamsThePrimaryMonitorAndIsListed) {
    // The desktop is shared through the same call as an app, with a reserved id in place of the
    // name. It then streams under the fixed desktopWindowID instead of an X window's id.
    onMain([&] { sharing_->addSharedApp(SharingStandIn::kFullDesktopID); });
    const std::uint32_t id = ScreenCaptureEngine::desktopWindowID;
    const auto items = lastTopology();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].window_id, id);
    EXPECT_EQ(items[0].kind, 0);
    const auto screens = screens_.activeScreens();
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(items[0].width, screens[0].width);
    EXPECT_EQ(items[0].height, screens[0].height);
    // The desktop's title contains the host name passed in the services in SetUp.
    EXPECT_NE(items[0].title.find("testhost"), std::string::npos) << items[0].title;
    ASSERT_TRUE(xtest::waitFor([&] { return !framesOf(id).empty(); })) << "no frame of the desktop";
    // The desktop is doubled like a window: a screen 1920 wide gives frames 3840 wide.
    EXPECT_EQ(framesOf(id).front().width, 2 * screens[0].width);

    // Stopping the sole stream by its window id must leave neither an engine nor a topology entry.
    onMain([&] { sharing_->stopWindow(id); });
    EXPECT_TRUE(engines().empty());
    EXPECT_TRUE(lastTopology().empty());
}

TEST_F(SharingStandInTest, HeldFramesStayHereUntilReleasedAndThenAKeyframeLeads) {
    XWin win({"--title", "held", "--class", "held,HeldApp", "--geometry", "320x200+40+40", "--bars"});
    ASSERT_TRUE(waitListed(win.id()));
    onMain([&] {
        // Holding comes before sharing, with window 0, as the engine does not exist yet. An engine
        // made later must start out held, and the release below names the window itself.
        sharing_->holdFrames(0, true);
        sharing_->addSharedApp("HeldApp");
    });
    ASSERT_TRUE(xtest::waitFor([&] {
        win.command("bars");
        // The engine's own count shows that it encodes while held. Without this wait, the empty
        // list checked next could just mean that nothing had been encoded yet.
        return engine(win.id()) && engine(win.id())->state.encodedFrameCount >= 3;
    })) << "the held engine encodes nothing";
    EXPECT_TRUE(framesOf(win.id()).empty()) << "a held engine's frames went out";
    onMain([&] { sharing_->holdFrames(win.id(), false); });
    ASSERT_TRUE(xtest::waitFor([&] {
        win.command("bars");
        return !framesOf(win.id()).empty();
    })) << "nothing after the release";
    // A decoder can begin only at a keyframe, so the first unit let through after the hold has to
    // be one.
    EXPECT_TRUE(framesOf(win.id()).front().keyframe);
}

// An application that opens window after window gets a bounded number of engines; the ones that
// stream keep streaming, and a closed one makes room for the next.
TEST_F(SharingStandInTest, AWindowFloodGetsABoundedNumberOfEngines) {
    // Four windows more than the limit are opened, so some must go without an engine.
    const std::size_t limit = SharingStandIn::kMaxWindowEngines;
    std::vector<std::unique_ptr<XWin>> flood;
    for (std::size_t i = 0; i < limit + 4; ++i) {
        flood.push_back(std::make_unique<XWin>(std::vector<std::string>{
            "--title", "flood " + std::to_string(i), "--class", "flood,FloodApp", "--geometry",
            "64x48+" + std::to_string(20 + 8 * i) + "+" + std::to_string(20 + 8 * i)}));
        ASSERT_TRUE(flood.back()->id());
    }
    // The whole flood must be listed before the app is shared, so that the limit is really
    // exceeded at that moment.
    for (const auto& w : flood) ASSERT_TRUE(waitListed(w->id()));
    onMain([&] { sharing_->addSharedApp("FloodApp"); });
    // Exactly the limit is expected, not merely at most that many, and windows without an engine
    // are left out of the topology too.
    EXPECT_EQ(engines().size(), limit);
    EXPECT_EQ(lastTopology().size(), limit);
    // Remembers who had an engine before the closing, both to choose a window that streams and to
    // count later who kept its place.
    std::set<std::uint32_t> streaming;
    for (const auto& e : engines()) streaming.insert(e.windowID);

    // One that streams closes: another takes its place, the others keep theirs.
    const auto closing = std::find_if(flood.begin(), flood.end(), [&](const auto& w) { return streaming.contains(w->id()); });
    ASSERT_NE(closing, flood.end());
    const std::uint32_t gone = (*closing)->id();
    (*closing)->process().finish(10s);
    // Both conditions are needed: the closed window's engine must be gone, and the number must be
    // back at the limit, which takes a window that had none before.
    ASSERT_TRUE(xtest::waitFor([&] { return !engine(gone) && engines().size() == limit; }))
        << "no other window took the closed one's place";
    std::size_t kept = 0;
    // Each comparison adds 0 or 1. With one window replaced, limit - 1 of the remembered ids
    // remain; a lower sum would mean that a running stream was dropped for a newcomer.
    for (const auto& e : engines()) kept += streaming.contains(e.windowID);
    EXPECT_EQ(kept, limit - 1);
}

}  // namespace
}  // namespace quorvi::app
