// A session's remote windows: topologies bound to proxies, their specifications and routes, early
// video, keyframe nudges, proxies saying hello, and closing windows and applications.
#include "tests/app/services/session/SessionRig.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using PK = ProxyToParentControl::Kind;

RemoteAppSummary app(const std::string& bundle, const std::string& name) {
    return RemoteAppSummary{.bundle_id = bundle, .name = name};
}

// Keeps the order in which the channel received them, so front() is the first specification a
// proxy was sent. Control messages without a windowSpec are skipped.
std::vector<ParentToProxyWindowSpec> specsOf(const RecordingChannel& channel) {
    std::vector<ParentToProxyWindowSpec> specs;
    for (const auto& message : controlsOf(channel))
        if (message.windowSpec) specs.push_back(*message.windowSpec);
    return specs;
}

TEST(SessionWindowsTest, TheTopologyLogLineDescribesEveryWindow) {
    SessionRig rig;
    rig.connected();
    // The fractional sizes pin down truncation: 800.7 must be logged as 800 and 400.9 as 400,
    // where rounding would give 801 and 401.
    rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800.7f, 600, "A"), SessionRig::window(9, 2, 150, 400.9f, "p", 7)}));
    std::vector<std::string> lines;
    for (const QuorviLogEntry& entry : rig.logger->recentEntries(QuorviLogLevel::debug, 100))
        if (entry.category == "TOPO") lines.push_back(entry.formatted.substr(entry.formatted.find("[Studio]")));
    EXPECT_THAT(lines, ElementsAre("[Studio] window_topology count=2 [7(k0,800x600),9(k2,150x400)]"));
}

TEST(SessionWindowsTest, NewProxyWindowsCascadeAndTheNinthWraps) {
    SessionRig rig;
    rig.connected();
    nlohmann::json windows = nlohmann::json::array();
    // Windows 1 to 9 arrive in one topology, so the cascade places them all in a single pass.
    // Window 9 must land where window 1 did, at 212,188, which means the cascade has eight places
    // before it wraps.
    for (std::uint32_t id = 1; id <= 9; ++id) windows.push_back(SessionRig::window(id, 1, 400, 300, "w"));
    // A popover does not advance the cascade.
    windows.push_back(SessionRig::window(50, 2, 100, 100, "pop", 1));
    rig.topology(windows);
    auto first = rig.attach("win-1");
    auto ninth = rig.attach("win-9");
    const auto firstSpecs = specsOf(*first);
    // front() on an empty vector is undefined, so the size is asserted first and a missing
    // specification ends the test here.
    ASSERT_FALSE(firstSpecs.empty());
    EXPECT_EQ(firstSpecs.front().suggestedOriginX, 212);
    EXPECT_EQ(firstSpecs.front().suggestedOriginY, 188);
    const auto ninthSpecs = specsOf(*ninth);
    ASSERT_EQ(ninthSpecs.size(), 1u);
    EXPECT_EQ(ninthSpecs.front().suggestedOriginX, 212);
    EXPECT_EQ(ninthSpecs.front().suggestedOriginY, 188);
    // The topology lists ten windows, but the popover is not counted as an open one.
    EXPECT_EQ(rig.session->openWindowCount(), 9);
}

TEST(SessionWindowsTest, AProxyHelloGetsItsStateInOrder) {
    SessionRig rig;
    rig.connected();
    // The peer's system and the screen power state are told before the hello, so that the session
    // has them to pass on when the proxy connects.
    rig.control({{"type", "link_quality"}, {"link_mode", "lan"}, {"peer_os", "macos"}});
    rig.control({{"type", "host_screen_power_state"}, {"supported", true}});
    rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A")}));
    auto proxy = rig.attach("win-7");
    // Attaching may already have brought the proxy some messages. Their number is noted here and
    // that many are erased below, so the comparison covers just what the hello triggers, in its
    // exact order.
    const auto before = controlsOf(*proxy).size();
    rig.session->handleProxyConnected("S::win-7");
    std::vector<std::string> kinds = kindsOf(*proxy);
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_THAT(kinds, ElementsAre("syncInitialState", "setRemoteHostOS", "setHostScreenPower", "windowTopologyItem"));
}

TEST(SessionWindowsTest, AProxyHelloWithinItsActivationWindowTakesTheFocus) {
    // The two times bracket the limit: 3.4 s after opening still activates, 3.6 s does not. Each
    // case builds its own rig, so no time or calls carry over from the case before.
    for (const auto& [after, activated] : std::vector<std::pair<Duration, bool>>{{3400ms, true}, {3600ms, false}}) {
        SessionRig rig;
        rig.connected();
        rig.manager.frontmost = true;
        rig.session->openApp(app("com.x.notes", "Notes"), false);
        rig.timers.advance(after);
        // Opening the application may log activations of its own. Clearing here leaves the calls
        // caused by the hello.
        rig.log.clear();
        rig.session->handleProxyConnected("S::com.x.notes");
        const auto texts = rig.log.texts();
        // A hello names no window, hence "none" in the expected call. Counting exact matches also
        // catches a second activation, which a mere search would miss.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "DockProxyManager.activateAndFocus(S::com.x.notes,none,true)"),
                  activated ? 1 : 0)
            << after.count();
    }
}

TEST(SessionWindowsTest, ActivationWindowsOfAnOpenedApplication) {
    struct Case {
        bool fromNotification;
        Duration after;
        bool activated;
    };
    // An application opened from a notification gets a longer window than one opened directly: the
    // limit lies between 4.9 s and 5.1 s instead of between 3.4 s and 3.6 s.
    const std::vector<Case> cases = {
        {false, 3400ms, true}, {false, 3600ms, false}, {true, 4900ms, true}, {true, 5100ms, false}};
    for (const Case& c : cases) {
        SessionRig rig;
        rig.connected();
        rig.session->openApp(app("com.x.notes", "Notes"), c.fromNotification);
        rig.timers.advance(c.after);
        rig.log.clear();
        // Here the trigger is the proxy's report that its first window is shown, and the expected
        // activation carries that window's id, 7, where a hello gives "none".
        rig.session->handleProxyControlMessage("S::com.x.notes", {.kind = PK::firstWindowShown, .windowID = 7});
        const auto texts = rig.log.texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "DockProxyManager.activateAndFocus(S::com.x.notes,7,true)"),
                  c.activated ? 1 : 0)
            << c.fromNotification << " " << c.after.count();
    }
}

TEST(SessionWindowsTest, ClosingAWindowSendsThePreciseCloseKey) {
    SessionRig rig;
    rig.connected();
    rig.topology(nlohmann::json::array({SessionRig::window(7, 1, 800, 600, "A")}));
    rig.session->closeWindows("win-7");
    // The two calls differ only in the value after 13, first 1 and then 0. ElementsAre fixes their
    // order and rules out any further key event.
    EXPECT_THAT(rig.coreCalls("send_key_event"), ElementsAre("send_key_event 7 13 1 0 264", "send_key_event 7 13 0 0 264"));
    // The count drops as soon as the close is asked for, without waiting for a topology that no
    // longer lists the window.
    EXPECT_EQ(rig.session->openWindowCount(), 0);
}

nlohmann::json appList(const std::vector<std::pair<std::string, std::string>>& apps) {
    // Created explicitly as an array, so that an empty list of applications would be sent as []
    // and not as null. In the entries below only the bundle and the name differ; the rest is
    // filler.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [bundle, name] : apps)
        list.push_back({{"bundle_id", bundle}, {"name", name}, {"pid", 1}, {"window_count", 1},
                        {"is_installed_only", false}, {"mru_rank", 0}, {"windows", nlohmann::json::array()}});
    return {{"type", "list_apps_resp"}, {"apps", list}};
}

// An application closes its own windows, and windows no application claims whose title begins with
// its name; never another application's.
TEST(SessionWindowsTest, ClosingAnApplicationClosesOnlyItsWindows) {
    SessionRig rig;
    rig.connected();
    rig.control(appList({{"com.x.browser", "Browser"}, {"com.x.other", "Other"}}));
    // Each openApp up to the browser's is followed by a topology that adds one window, so windows
    // 1, 5 and 3 each appear while their own application is the last one opened.
    rig.session->openApp(app("com.x.notes", "Notes"), false);
    auto windows = nlohmann::json::array({SessionRig::window(1, 0, 800, 600, "Notes draft")});
    rig.topology(windows);
    rig.session->openApp(app("com.x.other", "Other"), false);
    windows.push_back(SessionRig::window(5, 0, 800, 600, "Other"));
    rig.topology(windows);
    rig.session->openApp(app("com.x.browser", "Browser"), false);
    // Third in the array after windows 1 and 5, so the title change below reaches it as
    // windows[2].
    windows.push_back(SessionRig::window(3, 0, 900, 700, "Browser"));
    rig.topology(windows);
    // The browser's tab changes its title; a window nobody claims appears.
    windows[2]["title"] = "Notes \u2014 x";
    // No openApp goes with this window, so its title is what ties it to Notes.
    windows.push_back(SessionRig::window(2, 1, 800, 600, "Notes 2"));
    rig.topology(windows);
    rig.control(appList({{"com.x.notes", "Notes"}, {"com.x.browser", "Browser"}, {"com.x.other", "Other"}}));
    // Asserted before the close: a window that had never been bound would satisfy the EXPECT_FALSE
    // checks below without having been closed.
    ASSERT_EQ(rig.session->windowState().windowToDockKey.size(), 4u);

    rig.session->closeWindows("com.x.notes");
    const auto after = rig.session->windowState();
    EXPECT_FALSE(after.windowToDockKey.contains(1)) << "its own window";
    EXPECT_FALSE(after.windowToDockKey.contains(2)) << "an unclaimed window with its name";
    // Its title now begins with "Notes" as well, yet the browser's claim on it outweighs the title
    // match.
    EXPECT_TRUE(after.windowToDockKey.contains(3)) << "the browser's window";
    EXPECT_TRUE(after.windowToDockKey.contains(5));
    // The order of the two stops is left open, but the matcher takes exactly these two, so a stop
    // for window 3 or 5 would fail.
    EXPECT_THAT(rig.coreCalls("stop_remote_session"),
                ::testing::UnorderedElementsAre("stop_remote_session 1", "stop_remote_session 2"));
}

// Without video, the total time runs 150, 170, 570, 590 and 5590 ms, and the requests seen are 0,
// 1, 1, 2 and 2. So the first nudge falls between 150 and 170 ms, the second between 570 and 590
// ms, and no third follows. One frame received beforehand suppresses both.
TEST(SessionWindowsTest, KeyframeNudgesOnlyWhileNoVideoWasSeen) {
    for (const bool video : {false, true}) {
        SessionRig rig;
        rig.connected();
        rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A")}));
        if (video) rig.frame(7, 1, true);
        rig.timers.advance(150ms);
        EXPECT_TRUE(rig.coreCalls("request_keyframe").empty());
        rig.timers.advance(20ms);
        EXPECT_EQ(rig.coreCalls("request_keyframe").size(), video ? 0u : 1u);
        rig.timers.advance(400ms);
        EXPECT_EQ(rig.coreCalls("request_keyframe").size(), video ? 0u : 1u);
        rig.timers.advance(20ms);
        EXPECT_EQ(rig.coreCalls("request_keyframe").size(), video ? 0u : 2u);
        rig.timers.advance(5s);
        EXPECT_EQ(rig.coreCalls("request_keyframe").size(), video ? 0u : 2u);
    }
}

TEST(SessionEarlyVideoTest, ALoneEarlyWindowIsBoundToTheLastOpenedApplication) {
    struct Case {
        std::optional<std::string> opened;
        std::string subKey;
    };
    // With nothing opened, the window falls back to the key "remote"; otherwise it takes the
    // bundle id of the opened application.
    for (const Case& c : std::vector<Case>{{std::nullopt, "remote"}, {"com.x.notes", "com.x.notes"}}) {
        SessionRig rig;
        rig.connected();
        if (c.opened) rig.session->openApp(app(*c.opened, "Notes"), false);
        for (std::uint64_t ts = 1; ts <= 3; ++ts) rig.frame(42, ts, ts == 1);
        // Still unbound at 150 ms and bound by 170 ms: the fallback leaves a topology that long to
        // arrive first.
        rig.timers.advance(150ms);
        EXPECT_TRUE(rig.session->windowState().windowToDockKey.empty());
        rig.timers.advance(20ms);
        EXPECT_EQ(rig.session->windowState().windowToDockKey.at(42), "S::" + c.subKey);
        // The proxy attaches after the binding, so frames 1 to 3 must have been held for it. Frame
        // 4 is sent afterwards and has to come out behind them.
        auto proxy = rig.attach(c.subKey);
        rig.frame(42, 4);
        EXPECT_THAT(framesOf(*proxy), ElementsAre(std::pair(42u, 1u), std::pair(42u, 2u), std::pair(42u, 3u),
                                                 std::pair(42u, 4u)));
    }
}

TEST(SessionEarlyVideoTest, ATopologyFirstTakesTheBufferAndCancelsTheFallback) {
    SessionRig rig;
    rig.connected();
    for (std::uint64_t ts = 1; ts <= 3; ++ts) rig.frame(42, ts, ts == 1);
    rig.topology(nlohmann::json::array({SessionRig::window(42, 1, 800, 600, "Editor")}));
    // One second is far past the fallback's delay. Had its timer survived the topology, it could
    // have bound window 42 to "remote" instead of "win-42".
    rig.timers.advance(1s);
    EXPECT_EQ(rig.session->windowState().windowToDockKey.at(42), "S::win-42");
    auto proxy = rig.attach("win-42");
    EXPECT_THAT(framesOf(*proxy), ElementsAre(std::pair(42u, 1u), std::pair(42u, 2u), std::pair(42u, 3u)));
}

TEST(SessionEarlyVideoTest, TheFullDesktopIsBoundAtOnce) {
    SessionRig rig;
    rig.connected();
    // No timer is advanced after this frame, so the binding cannot come from the delayed fallback.
    // The frame is still kept for the proxy that attaches later.
    rig.frame(kFullDesktopWindowID, 1, true);
    EXPECT_EQ(rig.session->windowState().windowToDockKey.at(kFullDesktopWindowID), "S::__quorvi_full_desktop__");
    auto proxy = rig.attach("__quorvi_full_desktop__");
    EXPECT_EQ(framesOf(*proxy).size(), 1u);
}

// Frames of a window keep their order while the main thread binds it: the route table holds the
// route-less ones and hands them over ahead of the route's later frames.
TEST(SessionEarlyVideoTest, FramesArrivingWhileMainBindsStayInOrder) {
    SessionRig rig;
    rig.connected();
    constexpr std::uint64_t kFrames = 10000;
    std::thread core([&] {
        const std::uint8_t bytes[4] = {0, 0, 1, 0x65};
        // Every fiftieth frame is marked with 1, beginning with the first: timestamps 1, 51, 101
        // and so on. The timestamps rise by one, which lets the checks below read the order from
        // them.
        for (std::uint64_t ts = 1; ts <= kFrames; ++ts)
            StubCore::instance().fireVideo(rig.runtime(), 1, ts % 50 == 1 ? 1 : 0, 42, ts, 64, 64, bytes, sizeof bytes);
    });
    // Attached before the window is bound, so buffered frames and later ones can reach the same
    // channel while the core thread is still sending.
    auto proxy = rig.attach("win-42");
    while (rig.session->windowState().windowToDockKey.empty()) {
        rig.mainThread.runPending();
        rig.topology(nlohmann::json::array({SessionRig::window(42, 1, 800, 600, "Editor")}));
    }
    // Joining first means that no more frames can be fired, so the runPending that follows handles
    // the last work the core thread posted.
    core.join();
    rig.mainThread.runPending();
    const auto frames = framesOf(*proxy);
    ASSERT_FALSE(frames.empty());
    // Strictly rising timestamps rule out both swapped and repeated frames. Gaps would pass, but
    // the newest frame must arrive.
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_LT(frames[i - 1].second, frames[i].second) << i;
    EXPECT_EQ(frames.back().second, kFrames);
}

// A host that names many windows without a topology: what waits for them is bounded per session.
TEST(SessionEarlyVideoTest, TwoThousandRoutelessWindowsStayWithinTheSessionsBound) {
    SessionRig rig;
    rig.connected();
    const std::vector<std::uint8_t> bytes(64 * 1024, 0x41);
    // One frame of 64 KiB for each of 2000 windows offers 125 MiB in all. As each window sends a
    // single frame, the number of waiting windows times the frame size gives the bytes held.
    for (std::uint32_t window = 1; window <= 2000; ++window)
        StubCore::instance().fireVideo(rig.runtime(), 1, 1, window, 1, 64, 64, bytes.data(), bytes.size());
    rig.mainThread.runPending();
    const auto early = rig.manager.table.snapshot().early;
    EXPECT_GT(early.size(), 0u);
    EXPECT_LE(early.size() * bytes.size(), DockProxyIPCServerApi::kEarlyBytesPerSession);
    // The first window the fallback binds takes its frames; the others keep waiting, still bounded.
    rig.timers.advance(200ms);
    EXPECT_EQ(rig.session->windowState().windowToDockKey.size(), 1u);
    EXPECT_LE(rig.manager.table.snapshot().early.size() * bytes.size(), DockProxyIPCServerApi::kEarlyBytesPerSession);
}

TEST(SessionWindowsTest, AnOpenedApplicationWithoutWindowsHasAGrace) {
    for (const auto& [after, kept] : std::vector<std::pair<Duration, bool>>{{2s, true}, {3500ms, false}}) {
        SessionRig rig;
        rig.connected();
        rig.session->openApp(app("com.x.notes", "Notes"), false);
        // The grace is judged when a topology without windows arrives: after 2 s the application
        // is still kept as opened, after 3.5 s it is dropped.
        rig.timers.advance(after);
        rig.topology(nlohmann::json::array());
        EXPECT_EQ(rig.session->windowState().openedBundleIDs.contains("com.x.notes"), kept) << after.count();
    }
}

TEST(SessionWindowsTest, UserClosedWindowsAndTheirPopoversStayHidden) {
    SessionRig rig;
    rig.connected();
    const auto topology = nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A"),
                                                 SessionRig::window(8, 2, 100, 100, "p", 7),
                                                 SessionRig::window(9, 2, 120, 100, "q", 7)});
    rig.topology(topology);
    rig.session->handleProxyControlMessage("S::win-7", {.kind = PK::windowClosedByUser, .windowID = 7});
    // Checked before the topology is repeated: the user's close stops window 7 alone, with no stop
    // sent for its popovers.
    EXPECT_THAT(rig.coreCalls("stop_remote_session"), ElementsAre("stop_remote_session 7"));
    // The host still lists all three windows. None may be bound again, and popovers 8 and 9 join
    // the locally closed set through their parent, 7, although the user closed just that one.
    rig.topology(topology);
    const auto state = rig.session->windowState();
    EXPECT_TRUE(state.windowToDockKey.empty());
    EXPECT_EQ(state.locallyClosedWindows, (std::set<std::uint32_t>{7, 8, 9}));
    // Their frames go nowhere, not even into the early buffer.
    rig.frame(7, 1, true);
    EXPECT_FALSE(rig.manager.table.hasEarlyVideo("S", 7));
}

}  // namespace
}  // namespace quorvi::app::testing
