// The proxy manager's stand-in over the real route table, on a manual main loop and manual timers,
// its windows on Qt's offscreen platform: hello, the windows a proxy makes from its video and the
// topology, what goes back to the application, the display-ready watchdog and the end of a proxy.
#include "app/proxy/ProxyStandIn.hpp"

#include "app/support/ManualExecutor.hpp"
#include "app/support/ManualTimers.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;
using Kind = ProxyToParentControl::Kind;

QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "proxy_standin_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

SharedVideoPacket packet(std::uint32_t windowID, std::uint16_t width, std::uint16_t height, bool keyframe = true) {
    auto p = std::make_shared<EncodedVideoPacket>();
    p->codec = 1;
    p->flags = keyframe ? 1 : 0;
    p->windowID = windowID;
    p->width = width;
    p->height = height;
    // Not a stream the renderer can show: it keeps asking for a keyframe.
    p->data = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    return p;
}

// The colour bars of the video fixtures (window 1, 640 x 400 for their first 150 frames), as the
// host frames them.
std::vector<SharedVideoPacket> bars(std::size_t count) {
    std::ifstream in(std::string(QUORVI_SOURCE_DIR) + "/tests/app/fixtures/video/bars-h264.packets", std::ios::binary);
    std::vector<SharedVideoPacket> packets;
    std::uint8_t h[14];
    const auto be = [](const std::uint8_t* p, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    };
    while (packets.size() < count && in.read(reinterpret_cast<char*>(h), sizeof h)) {
        auto p = std::make_shared<EncodedVideoPacket>();
        p->windowID = be(h, 4);
        p->codec = h[4];
        p->flags = h[5];
        p->width = static_cast<std::uint16_t>(be(h + 6, 2));
        p->height = static_cast<std::uint16_t>(be(h + 8, 2));
        p->timestampUS = packets.size() * 33'333;
        p->data.resize(be(h + 10, 4));
        if (!in.read(reinterpret_cast<char*>(p->data.data()), static_cast<std::streamsize>(p->data.size()))) break;
        packets.push_back(std::move(p));
    }
    return packets;
}

ParentToProxyControl topology(std::uint32_t windowID, std::string title, float x, float y) {
    return ParentToProxyControl{.kind = ParentToProxyControl::Kind::windowTopologyItem,
                                .windowSpec = ParentToProxyWindowSpec{.windowID = windowID,
                                                                      .title = std::move(title),
                                                                      .width = 320,
                                                                      .height = 200,
                                                                      .suggestedOriginX = x,
                                                                      .suggestedOriginY = y}};
}

class ProxyStandInTest : public ::testing::Test {
protected:
    ProxyStandInTest() {
        qtApp();
        proxies.setOnProxyConnected([this](const std::string& key) { connected.push_back(key); });
        proxies.setOnProxyControlMessage(
            [this](const std::string& key, const ProxyToParentControl& message) { received.emplace_back(key, message); });
    }

    // Runs the main loop (ours and Qt's) until `done` holds or a generous deadline passes.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            main.runPending();
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            main.runPending();
            QCoreApplication::processEvents();
        }
    }

    std::vector<std::uint32_t> sent(Kind kind, const std::string& key = "s1::app") const {
        std::vector<std::uint32_t> ids;
        for (const auto& [k, message] : received)
            if (k == key && message.kind == kind) ids.push_back(message.windowID.value_or(0));
        return ids;
    }
    std::vector<InProcessProxy::WindowState> windowsOf(const std::string& key = "s1::app") const {
        const auto found = proxies.proxies().find(key);
        return found == proxies.proxies().end() ? std::vector<InProcessProxy::WindowState>{} : found->second->windows();
    }
    // A proxy for "s1::app" showing window 7 at 640 x 400 (shown at 320 x 200).
    void showWindow() {
        ASSERT_TRUE(proxies.ensureDockIcon("s1::app", "Editor", QImage(16, 16, QImage::Format_ARGB32)));
        proxies.ipcServer().bindWindowRoute("s1", 7, "s1::app");
        proxies.ipcServer().sendControl(topology(7, "notes.txt - Editor", 40, 60), "s1::app");
        ASSERT_TRUE(proxies.ipcServer().forwardVideoPacketFast("s1", packet(7, 640, 400)));
        ASSERT_TRUE(runUntil([&] { return !windowsOf().empty(); }));
    }

    ManualExecutor main;
    ManualTimers timers;
    CallLog log;
    ProxyStandIn proxies{ProxyStandIn::Services{
        .mainThread = main,
        .timers = timers,
        .steady = SteadyClock::system(),
        .wall = WallClock::system(),
        .log = log,
        .largestScreen = [] { return video::PixelSize{1920, 1080}; },
        .applicationActive = [] { return true; },
    }};
    std::vector<std::string> connected;
    std::vector<std::pair<std::string, ProxyToParentControl>> received;
};

TEST_F(ProxyStandInTest, EnsureDockIconAttachesAChannelThatSaysHelloOnTheMainThread) {
    EXPECT_TRUE(proxies.ensureDockIcon("s1::app", "Editor", QImage()));
    EXPECT_TRUE(proxies.ipcServer().hasChannel("s1::app"));
    EXPECT_EQ(proxies.ipcServer().childPID("s1::app"), static_cast<std::int32_t>(::getpid()));
    EXPECT_TRUE(proxies.hasRunningProxy("s1::app"));
    EXPECT_TRUE(connected.empty());  // posted, not called within ensureDockIcon
    main.runPending();
    EXPECT_EQ(connected, std::vector<std::string>{"s1::app"});
    // A second call only updates the running proxy: no second hello.
    EXPECT_TRUE(proxies.ensureDockIcon("s1::app", "Editor 2", QImage()));
    main.runPending();
    EXPECT_EQ(connected.size(), 1U);
}

TEST_F(ProxyStandInTest, VideoMakesAWindowOfHalfTheHeaderSizeTitledAndPlacedFromItsTopology) {
    showWindow();
    const auto windows = windowsOf();
    ASSERT_EQ(windows.size(), 1U);
    EXPECT_EQ(windows[0].windowID, 7U);
    EXPECT_EQ(windows[0].title, "notes.txt - Editor");
    EXPECT_EQ(windows[0].width, 320);
    EXPECT_EQ(windows[0].height, 200);
    EXPECT_TRUE(windows[0].visible);
    EXPECT_EQ(sent(Kind::firstWindowShown), std::vector<std::uint32_t>{7});
    QWidget* widget = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == "notes.txt - Editor") widget = top;
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->pos(), QPoint(40, 60));

    // A new size from the host resizes it; a first-shown report is sent once only.
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(7, 800, 500, false));
    ASSERT_TRUE(runUntil([&] { return windowsOf().at(0).width == 400; }));
    EXPECT_EQ(windowsOf().at(0).height, 250);
    // A later topology item renames it.
    proxies.ipcServer().sendControl(topology(7, "draft.txt - Editor", 40, 60), "s1::app");
    settle();
    EXPECT_EQ(windowsOf().at(0).title, "draft.txt - Editor");
    EXPECT_EQ(sent(Kind::firstWindowShown).size(), 1U);
}

TEST_F(ProxyStandInTest, KeyframeRequestsGoBackWithTheWindowIdAndNeverForWindowZero) {
    ASSERT_TRUE(proxies.ensureDockIcon("s1::app", "Editor", QImage()));
    proxies.ipcServer().bindWindowRoute("s1", 0, "s1::app");
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(0, 64, 64, false));
    proxies.ipcServer().bindWindowRoute("s1", 9, "s1::app");
    // A delta frame without a keyframe before it: the renderer asks for one.
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(9, 64, 64, false));
    ASSERT_TRUE(runUntil([&] { return !sent(Kind::requestKeyframe).empty(); }));
    settle();
    for (const std::uint32_t id : sent(Kind::requestKeyframe)) EXPECT_EQ(id, 9U);
}

TEST_F(ProxyStandInTest, WatchdogFlushesAtEachCheckWhileTheSurfaceIsNotReady) {
    showWindow();
    const std::size_t before = sent(Kind::requestKeyframe).size();
    timers.advance(349ms);
    settle();
    EXPECT_EQ(windowsOf().at(0).watchdogFlushes, 0U);
    timers.advance(1ms);
    settle();
    EXPECT_EQ(windowsOf().at(0).watchdogFlushes, 1U);
    timers.advance(450ms);
    settle();
    EXPECT_EQ(windowsOf().at(0).watchdogFlushes, 3U);
    timers.advance(10s);
    settle();
    EXPECT_EQ(windowsOf().at(0).watchdogFlushes, 3U);
    // Each flush asks the host for a keyframe at once.
    EXPECT_TRUE(runUntil([&] { return sent(Kind::requestKeyframe).size() >= before + 3; }));
}

TEST_F(ProxyStandInTest, AWindowClosedByTheUserStaysClosedUntilTheApplicationSaysOtherwise) {
    showWindow();
    // What the window's close button comes to (a close from the window system).
    proxies.proxies().at("s1::app")->windowClosedByUser(7);
    ASSERT_TRUE(runUntil([&] { return windowsOf().empty(); }));
    EXPECT_EQ(sent(Kind::windowClosedByUser), std::vector<std::uint32_t>{7});
    // Its video is dropped: no window comes back.
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(7, 640, 400));
    settle();
    EXPECT_TRUE(windowsOf().empty());
    // The application clears the suppression: the next frame shows it again.
    proxies.ipcServer().sendControl(
        ParentToProxyControl{.kind = ParentToProxyControl::Kind::syncInitialState, .stringValue = "clear_suppressed"},
        "s1::app");
    settle();
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(7, 640, 400));
    ASSERT_TRUE(runUntil([&] { return windowsOf().size() == 1; }));
}

TEST_F(ProxyStandInTest, AQuittingApplicationClosesTheWindowsWithoutAUserReport) {
    showWindow();
    // Quitting closes every window from within the application: the close must go through (a
    // refused one would cancel the quit) and is not the user's.
    bool closed = false;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == "notes.txt - Editor") closed = top->close();
    EXPECT_TRUE(closed);
    settle();
    EXPECT_TRUE(sent(Kind::windowClosedByUser).empty());
}

TEST_F(ProxyStandInTest, CloseWindowFromTheApplicationRemovesTheWindowWithoutAUserReport) {
    showWindow();
    proxies.ipcServer().sendControl(
        ParentToProxyControl{.kind = ParentToProxyControl::Kind::closeWindow, .windowID = 7}, "s1::app");
    settle();
    EXPECT_TRUE(windowsOf().empty());
    EXPECT_TRUE(sent(Kind::windowClosedByUser).empty());
}

TEST_F(ProxyStandInTest, RemovingTheProxyEndsItsWindowsAndDropsItsLateMessages) {
    showWindow();
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(7, 640, 400, false));
    proxies.removeDockIcon("s1::app");
    EXPECT_FALSE(proxies.hasRunningProxy("s1::app"));
    EXPECT_FALSE(proxies.ipcServer().hasChannel("s1::app"));
    for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_FALSE(top->isVisible()) << top->windowTitle().toStdString();
    const std::size_t before = received.size();
    timers.advance(2s);
    settle();
    EXPECT_EQ(received.size(), before);
    // A new proxy for the key starts afresh and says hello again.
    ASSERT_TRUE(proxies.ensureDockIcon("s1::app", "Editor", QImage()));
    main.runPending();
    EXPECT_EQ(connected.size(), 2U);
}

TEST_F(ProxyStandInTest, ActivateAndFocusRaisesTheProxysWindows) {
    showWindow();
    proxies.activateAndFocus("s1::app", 7, true);
    settle();
    EXPECT_TRUE(windowsOf().at(0).visible);
    EXPECT_TRUE(proxies.isQuorviOrProxyFrontmost(std::nullopt));
}

class ProxyStandInPlaybackTest : public ProxyStandInTest {
protected:
    // Plays the bars' first `count` frames to window 1 of "s1::app" at their pace, running the main
    // loop meanwhile.
    void play(std::size_t count) {
        if (!proxies.hasRunningProxy("s1::app")) {
            ASSERT_TRUE(proxies.ensureDockIcon("s1::app", "Bars", QImage()));
            proxies.ipcServer().bindWindowRoute("s1", 1, "s1::app");
        }
        auto due = std::chrono::steady_clock::now();
        for (const SharedVideoPacket& packet : bars(count)) {
            proxies.ipcServer().forwardVideoPacketFast("s1", packet);
            due += 33ms;
            while (std::chrono::steady_clock::now() < due) {
                main.runPending();
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    std::uint64_t pictures() const { return windowsOf().empty() ? 0 : windowsOf().at(0).picturesShown; }
};

TEST_F(ProxyStandInPlaybackTest, AStreamShowsAndTheWatchdogLeavesAReadyWindowAlone) {
    play(30);
    ASSERT_TRUE(runUntil([&] { return pictures() > 0; }));
    EXPECT_EQ(windowsOf().at(0).width, 320);
    timers.advance(1s);
    settle();
    EXPECT_EQ(windowsOf().at(0).watchdogFlushes, 0U);
    // A stream that starts with a keyframe asks for none.
    EXPECT_TRUE(sent(Kind::requestKeyframe).empty());
}

// A remote window that does not change: the frames kept for it come as one burst, and nothing
// after. Its picture shows, the burst's last one (a reordering stream holds its latest pictures
// back until later ones come), without asking the host for anything.
TEST_F(ProxyStandInPlaybackTest, ABurstWithNothingAfterItShowsItsPicture) {
    ASSERT_TRUE(proxies.ensureDockIcon("s1::app", "Bars", QImage()));
    proxies.ipcServer().bindWindowRoute("s1", 1, "s1::app");
    for (const SharedVideoPacket& packet : bars(2)) proxies.ipcServer().forwardVideoPacketFast("s1", packet);
    EXPECT_TRUE(runUntil([&] { return pictures() > 0; }));
    EXPECT_TRUE(sent(Kind::requestKeyframe).empty());
}

TEST_F(ProxyStandInPlaybackTest, ASurfaceNeverReadyIsFlushedAtEachOfTheThreeChecks) {
    proxies.surfaceFaults().neverReady.insert(1);
    play(30);
    ASSERT_TRUE(runUntil([&] { return pictures() > 0; }));
    timers.advance(1s);
    settle();
    EXPECT_EQ(windowsOf().at(0).watchdogFlushes, 3U);
}

TEST_F(ProxyStandInPlaybackTest, ASurfaceFailedOnceAsksForAKeyframeAndShowsPicturesAgain) {
    proxies.surfaceFaults().failOnce.insert(1);
    play(15);
    ASSERT_TRUE(runUntil([&] { return !sent(Kind::requestKeyframe).empty(); }));
    EXPECT_EQ(sent(Kind::requestKeyframe).front(), 1U);
    const std::uint64_t before = pictures();
    play(45);  // past the next keyframe
    ASSERT_TRUE(runUntil([&] { return pictures() > before; }));
}

TEST_F(ProxyStandInPlaybackTest, TelemetryGoesBackAtMostOnceEachThreeQuartersOfASecond) {
    const auto start = std::chrono::steady_clock::now();
    play(75);
    settle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto reports = sent(Kind::videoTelemetry);
    ASSERT_FALSE(reports.empty());
    for (const std::uint32_t id : reports) EXPECT_EQ(id, 1U);
    EXPECT_LE(static_cast<double>(reports.size()), seconds / 0.75 + 1);
    EXPECT_EQ(windowsOf().at(0).telemetryReports, reports.size());
    for (const auto& [key, message] : received) {
        if (message.kind == Kind::videoTelemetry) {
            EXPECT_TRUE(message.telemetry.has_value());
        }
    }
}

TEST_F(ProxyStandInTest, AHostNamingCountlessWindowsKeepsTheProxysTopologyBounded) {
    ASSERT_TRUE(proxies.ensureDockIcon("s1::app", "Editor", QImage()));
    for (std::uint32_t id = 1; id <= 20'000; ++id)
        proxies.ipcServer().sendControl(topology(id, "w", 0, 0), "s1::app");
    settle();
    EXPECT_LE(proxies.proxies().at("s1::app")->topologyRecordCount(), InProcessProxy::kMaxTopologyRecords);
    // A known window's later items still reach it.
    proxies.ipcServer().sendControl(topology(1, "renamed", 0, 0), "s1::app");
    proxies.ipcServer().bindWindowRoute("s1", 1, "s1::app");
    proxies.ipcServer().forwardVideoPacketFast("s1", packet(1, 64, 64));
    ASSERT_TRUE(runUntil([&] { return !windowsOf().empty(); }));
    EXPECT_EQ(windowsOf().at(0).title, "renamed");
}

TEST_F(ProxyStandInTest, TheJitterModeSetsEachRenderersLead) {
    showWindow();
    EXPECT_DOUBLE_EQ(windowsOf().at(0).leadSec, 0.038);
    const auto mode = [&](ParentToProxyControl message, double lead) {
        proxies.ipcServer().sendControl(message, "s1::app");
        EXPECT_TRUE(runUntil([&] { return windowsOf().at(0).leadSec == lead; })) << kindName(message.kind);
    };
    mode(ParentToProxyControl{.kind = ParentToProxyControl::Kind::setWanJitterMode, .boolValue = true}, 0.075);
    mode(ParentToProxyControl{.kind = ParentToProxyControl::Kind::setWanJitterMode, .boolValue = false}, 0.038);
    mode(ParentToProxyControl{.kind = ParentToProxyControl::Kind::syncInitialState, .thirdBoolValue = true}, 0.075);
}

TEST_F(ProxyStandInTest, SurfaceFaultsGoToTheNextWindowOfThatIdOnly) {
    proxies.surfaceFaults().failOnce.insert(7);
    proxies.surfaceFaults().neverReady.insert(8);
    showWindow();
    EXPECT_TRUE(proxies.surfaceFaults().failOnce.empty());
    EXPECT_EQ(proxies.surfaceFaults().neverReady, std::set<std::uint32_t>{8});
}

}  // namespace
}  // namespace quorvi::app
