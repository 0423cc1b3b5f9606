// What the host's client causes in the store: the status texts that tell it came or went (and
// nothing else), the masked password, and every control event routed to its manager with its
// defaults and on its thread; the checks on application actions and dropped files.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quorvi::app::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Puts a running host in front of each test and feeds it the way the core does. SetUp() starts the
// store and the host, lets the main thread finish, and clears the neighbours' log, so a test sees
// only the calls it caused. Input goes through status() or control(), which fire the stub core's
// callbacks on a separate thread, join it, and then let the main thread run what was posted. The
// tests then read the ordered log through calls(), the store's own state, and what the stub core
// was asked to send.
class StoreHostRoutingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both permissions are granted before the start: with one missing, the host would wait for
        // the permission guide instead of running.
        rig.permissions.accessibility = rig.permissions.preflight = true;
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(rig.state->startHost());
        // Work posted by the start has to run before the log is cleared on the next line, or its
        // calls would turn up in the first exact comparison of a test.
        settle();
        rig.neighbours.log.clear();
    }
    // One pass is not enough, because a task may post another while it runs. The loop ends when a
    // pass runs nothing, so a task that always posts itself again would keep it from returning.
    void settle() {
        while (rig.mainThread.runPending() > 0) {
        }
    }
    // A text through the host runtime's status callback on a core thread, then the main thread.
    void status(const std::string& text) {
        std::thread core([&] { StubCore::instance().fireStatus(rig.state->hostBridge().runtime(), text.c_str()); });
        // The join makes sure the callback has returned and everything it posted is queued before
        // settle() looks. It also keeps the references captured by the lambda valid.
        core.join();
        settle();
    }
    // One control event through the control callback on a core thread; returns that thread's id.
    std::thread::id control(const std::string& json, bool runMain = true) {
        // Written on the core thread and read only after the join, so it needs no lock.
        std::thread::id id;
        std::thread core([&] {
            id = std::this_thread::get_id();
            StubCore::instance().fireControl(rig.state->hostBridge().runtime(), json.c_str());
        });
        core.join();
        // With runMain false the posted work stays queued, so a caller can tell what ran directly
        // on the core thread from what waits for the main one.
        if (runMain) settle();
        return id;
    }
    // Returns a copy, so a result taken before log.clear() keeps its entries.
    std::vector<std::string> calls() { return rig.neighbours.log.texts(); }

    // Declared before the rig, so English is in force while the rig is built and until after it is
    // destroyed; the expected texts depend on it.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreHostRoutingTest, AClientArrivingStartsItsSideChannelsAndGetsTheAppList) {
    status("client connected: Bob's Laptop (LAN/IP)");
    EXPECT_TRUE(rig.state->hasActiveHostClient());
    // "LAN/IP" in the arrival text does not make the link a physical LAN; that takes a
    // link_quality report with physical_lan set to true.
    EXPECT_FALSE(rig.state->isHostSessionPhysicalLan());
    // The comparison is exact in order and content. The capture scheme is settled first, a pending
    // grace restore is cancelled, and the client quality goes back to zeros before audio,
    // clipboard and badges start. Keyframes are requested next, and the app list comes last,
    // followed by the badge monitor's new watch list.
    EXPECT_THAT(calls(), ElementsAre("MultiWindowCaptureManager.useVirtualDisplayMode(false)",
                                     "MultiWindowCaptureManager.isRelocationPaused(false)",
                                     "InputInjector.setVirtualDisplayID(0)",
                                     "MobileViewportCoordinator.cancelDisconnectGraceRestore()",
                                     "MultiWindowCaptureManager.clientQuality(0,0,0,0,false,false)",
                                     "HostAudioStreamer.updatePreferences(true,true)", "ClipboardSyncManager.start()",
                                     "NotificationBadgeMonitor.start()", "MultiWindowCaptureManager.requestAllKeyframes()",
                                     "HostAppLibraryCatalog.buildAppList(false,0)",
                                     "NotificationBadgeMonitor.updateWatchedApps([org.quorvi.FakeEditor=Fake "
                                     "Editor,org.quorvi.FakeTerminal=Fake Terminal])"));
    // Exactly one list goes out per arrival. It holds the full-desktop entry beside the
    // applications from the catalogue.
    const auto sent = StubCore::instance().callsOf("send_app_list_json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(sent[0], HasSubstr("org.quorvi.FakeEditor"));
    EXPECT_THAT(sent[0], HasSubstr("__quorvi_full_desktop__"));
    EXPECT_EQ(rig.state->statusLog(), "[Host] " + L10n::translateCoreMessage("client connected: Bob's Laptop (LAN/IP)"));
}

// The state moves on whole known forms, not on words found inside a text: "relay disconnected,
// retrying" contains "disconnected" and still leaves the client in place.
TEST_F(StoreHostRoutingTest, OnlyTheCoresExactTextsMoveTheClientState) {
    struct Row {
        const char* text;
        bool client;  // hasActiveHostClient afterwards, starting with a client present
    };
    const Row rows[] = {
        {"client connected: phone (wan_relay, 84ms)", true},
        {"relay disconnected, retrying", true},
        {"peer disconnected from relay", true},
        {"client connected: phone (carrier, 3ms)", true},
        {"client disconnected", false},
    };
    for (const Row& row : rows) {
        // Starting with a client present means these rows show only which texts take it away. The
        // "carrier" row therefore says nothing about whether that text would bring a client.
        rig.state->setHasActiveHostClient(true);
        status(row.text);
        EXPECT_EQ(rig.state->hasActiveHostClient(), row.client) << row.text;
    }
    // Texts that are not the core's arrival forms bring no client.
    for (const char* text : {"client connected:", "client connected: x", "client connected: x (wan_direct, ms)",
                             "the client connected: x (LAN/IP)"}) {
        // Starting without a client makes a wrong match visible. The four texts fail for having no
        // name, no link part, no digits before "ms", and a word ahead of the expected beginning.
        rig.state->setHasActiveHostClient(false);
        status(text);
        EXPECT_FALSE(rig.state->hasActiveHostClient()) << text;
    }
    // A device name may hold parentheses itself: here the name is "a (b)" and only the final group
    // is the link.
    EXPECT_TRUE(AppState::isClientConnectedText("client connected: a (b) (wan_direct, 12ms)"));
}

TEST_F(StoreHostRoutingTest, AClientLeavingClearsItsStateAndStopsTheStreams) {
    status("client connected: Bob (LAN/IP)");
    // Gives the store a tier, a round trip and a badge, so the checks after the departure have
    // something to see cleared.
    control(R"({"type":"link_quality","link_mode":"wan_relay","rtt_ms":84})");
    EXPECT_EQ(rig.state->hostLinkBadge(), std::string(L10n::t("tier.wan_relay")) + " \u00b7 84ms");
    rig.neighbours.log.clear();
    status("client disconnected");
    EXPECT_FALSE(rig.state->hasActiveHostClient());
    EXPECT_EQ(rig.state->hostLinkBadge(), "");
    EXPECT_FALSE(rig.state->lastHostLinkTier().has_value());
    EXPECT_EQ(rig.state->lastHostLinkRTT(), 0u);
    EXPECT_THAT(calls(), Contains("NotificationBadgeMonitor.stop()"));
    EXPECT_THAT(calls(), Contains("ClipboardSyncManager.stop()"));
    EXPECT_THAT(calls(), Contains("MultiWindowCaptureManager.stopAll()"));
    EXPECT_THAT(calls(), Contains("InputInjector.setAuthorizedWindows([])"));
    // The last topology sent is an empty list, which tells the other side that no windows remain.
    EXPECT_THAT(StubCore::instance().callsOf("send_window_topology_json").back(), HasSubstr("[]"));
    // The line about the stopped streams is what stays on display, not the translated "client
    // disconnected" text.
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.host_streams_stopped")));

    // While this device is a client of another host, its clipboard watch stays.
    rig.addSession("other-host", RemoteSessionPhase{RemoteSessionPhase::Kind::connected, ""});
    // The client has to arrive again, because the first departure already stopped everything. The
    // log is cleared afterwards so that only the second departure is examined.
    status("client connected: Bob (LAN/IP)");
    rig.neighbours.log.clear();
    status("client disconnected");
    EXPECT_THAT(calls(), Not(Contains("ClipboardSyncManager.stop()")));
}

TEST_F(StoreHostRoutingTest, AFittedClientLeavingGetsItsGracePeriod) {
    // The client asks for 600 seconds of grace, but the coordinator is given 120, so the wish is
    // capped.
    rig.neighbours.mobileViewportCoordinator.spec = MobileViewportSpec{.enabled = true, .disconnectGraceSecs = 600};
    status("client disconnected");
    EXPECT_THAT(calls(), Contains("MobileViewportCoordinator.scheduleDisconnectGraceRestore(120,false)"));
    // During the grace period input stays aimed at the fitted window, so a client that returns in
    // time finds it as it was.
    EXPECT_THAT(calls(), Not(Contains("InputInjector.setMobileViewportTarget(false,0)")));
    rig.neighbours.log.clear();
    ASSERT_TRUE(rig.neighbours.mobileViewportCoordinator.graceRestored);
    // The test calls the callback itself in place of waiting for the grace to run out. Only then
    // is the viewport target dropped and input taken off the virtual display.
    rig.neighbours.mobileViewportCoordinator.graceRestored();
    EXPECT_THAT(calls(), ElementsAre("InputInjector.setMobileViewportTarget(false,0)",
                                     "InputInjector.setVirtualDisplayID(0)"));
}

TEST_F(StoreHostRoutingTest, TheListeningLineNeverShowsThePassword) {
    rig.state->setHostPIN("654321");
    // The text carries the same password that was set above, so a leak into the status line or the
    // log file would be found by the searches below.
    status("host listening on port 40000 | 设备码: 123 456 789 (PIN: 654321)");
    EXPECT_THAT(rig.state->statusLog(), Not(HasSubstr("654321")));
    EXPECT_THAT(rig.state->statusLog(), HasSubstr("PIN: ******)"));
    EXPECT_THAT(rig.logText(), Not(HasSubstr("654321")));
    // Every occurrence is masked, and always with six stars, so neither the eight-character nor
    // the one-character value gives away its length.
    EXPECT_EQ(AppState::maskHostPassword("a (PIN: K7P2Q9ZX) b (PIN: 1)"), "a (PIN: ******) b (PIN: ******)");
    // Without a closing parenthesis the mask runs to the end of the text.
    EXPECT_EQ(AppState::maskHostPassword("PIN: 123456"), "PIN: ******");
}

// One event and the complete, ordered list of neighbour calls it must cause; an empty list means
// the event must cause none.
struct RouteRow {
    const char* name;
    const char* event;
    std::vector<std::string> calls;
    bool direct = false;  // reached on the core's thread
};

// Every row of the routing table with its defaults; main-thread rows run only when the main
// thread does.
TEST_F(StoreHostRoutingTest, EveryEventReachesItsManagerWithItsDefaults) {
    // Absent numbers arrive as 0, and quality mode 7 is also passed on as 0. An absent window does
    // not mean the same everywhere: congestion_hint and request_keyframe go on with window 0,
    // while stop_session does nothing. Input events are written out again from the parsed form,
    // which is why y 2.0 comes back as 2. All rows share one rig, so state left by one row is
    // still there for the next.
    const std::vector<RouteRow> rows = {
        {"stream quality with everything", R"({"type":"stream_quality","quality_mode":2,"max_long_edge":1280,"max_fps":30,"max_bitrate_kbps":4000,"prefer_hevc":true})",
         {"MultiWindowCaptureManager.clientQuality(2,1280,30,4000,true,false)"}},
        {"hevc wished but unsupported, quality 7", R"({"type":"stream_quality","quality_mode":7,"prefer_hevc":true,"hevc_unsupported":true})",
         {"MultiWindowCaptureManager.clientQuality(0,0,0,0,false,true)"}},
        {"congestion without window", R"({"type":"congestion_hint"})", {"MultiWindowCaptureManager.handleCongestion(0)"}},
        {"app list with installed", R"({"type":"list_apps_req","include_installed":true})",
         {"HostAppLibraryCatalog.buildAppList(true,0)",
          "NotificationBadgeMonitor.updateWatchedApps([org.quorvi.FakeEditor=Fake Editor,org.quorvi.FakeTerminal=Fake Terminal])"}},
        {"viewport", R"({"type":"mobile_viewport","enabled":true,"target_window_id":5})",
         {"MobileViewportCoordinator.cancelDisconnectGraceRestore()", "MobileViewportCoordinator.cancelSwitchRestore(5)",
          "MobileViewportCoordinator.fitTargetWindow(5,prev=none,zoom=0)", "InputInjector.setMobileViewportTarget(false,0)",
          "MultiWindowCaptureManager.onMobileViewportTargetReceived(true,5)",
          "MultiWindowCaptureManager.syncAppWindows(true)", "HostAppLibraryCatalog.buildAppList(false,0)",
          "NotificationBadgeMonitor.updateWatchedApps([org.quorvi.FakeEditor=Fake Editor,org.quorvi.FakeTerminal=Fake Terminal])"}},
        {"start a window", R"({"type":"start_session","window_id":101,"bundle_id":"org.quorvi.FakeEditor"})",
         {"MultiWindowCaptureManager.isRelocationPaused(false)",
          R"(MultiWindowCaptureManager.focusAndShareSpecificWindow("org.quorvi.FakeEditor",101))"}},
        {"start a whole app", R"({"type":"start_session","bundle_id":"org.quorvi.FakeTerminal"})",
         {"MultiWindowCaptureManager.isRelocationPaused(false)",
          R"(MultiWindowCaptureManager.addSharedApp("org.quorvi.FakeTerminal"))"}},
        {"stop a window", R"({"type":"stop_session","window_id":9})", {"MultiWindowCaptureManager.stopWindow(9)"}},
        {"stop without window: nothing", R"({"type":"stop_session"})", {}},
        {"keyframe without window", R"({"type":"request_keyframe"})", {"MultiWindowCaptureManager.requestKeyframe(0)"}},
        {"audio off, host muted", R"({"type":"audio_control","audio_enabled":false,"mute_host":true})",
         {"HostAudioStreamer.updatePreferences(false,true)"}},
        {"audio with nothing said: the host's own mute setting", R"({"type":"audio_control"})",
         {"HostAudioStreamer.updatePreferences(true,true)"}},
        {"audio on, host not muted", R"({"type":"audio_control","audio_enabled":true,"mute_host":false})",
         {"HostAudioStreamer.updatePreferences(true,false)"}},
        {"clipboard text", R"({"type":"clipboard_sync","content_hash":"h1","clip_kind":1,"text":"hi"})",
         {R"(ClipboardSyncManager.applyRemoteClipboard("h1",1,"hi",nil,nil))"}},
        {"clipboard with nothing", R"({"type":"clipboard_sync"})",
         {R"(ClipboardSyncManager.applyRemoteClipboard("",0,nil,nil,nil))"}},
        {"file drop without path: nothing", R"({"type":"file_drop","window_id":3})", {}},
        {"file drop without window: nothing", R"({"type":"file_drop","local_path":"/x"})", {}},
        {"close with window 0: only the list", R"({"type":"app_action","action":2,"pid":4242,"bundle_id":"org.quorvi.FakeEditor"})",
         {"HostAppLibraryCatalog.buildAppList(false,0)",
          "NotificationBadgeMonitor.updateWatchedApps([org.quorvi.FakeEditor=Fake Editor,org.quorvi.FakeTerminal=Fake Terminal])"}},
        {"unknown action: only the list", R"({"type":"app_action","action":9})",
         {"HostAppLibraryCatalog.buildAppList(false,0)",
          "NotificationBadgeMonitor.updateWatchedApps([org.quorvi.FakeEditor=Fake Editor,org.quorvi.FakeTerminal=Fake Terminal])"}},
        {"mouse", R"({"type":"mouse","window_id":4,"x":1.5,"y":2.0,"event_type":1})",
         {R"(InputInjector.handleControlEvent({"type":"mouse","window_id":4,"x":1.5,"y":2,"event_type":1}))"}, true},
        {"key", R"({"type":"key","key_code":12,"is_down":true})",
         {R"(InputInjector.handleControlEvent({"type":"key","key_code":12,"is_down":true}))"}, true},
        {"any other type", R"({"type":"window_topology"})", {R"(InputInjector.handleControlEvent({"type":"window_topology"}))"}, true},
    };
    for (const RouteRow& row : rows) {
        rig.neighbours.log.clear();
        const std::thread::id core = control(row.event, false);
        if (!row.direct) {
            // The core thread has finished but the main one has not run, so any call already
            // logged was made on the wrong thread.
            EXPECT_THAT(calls(), IsEmpty()) << row.name << ": ran before the main thread did";
        }
        settle();
        EXPECT_THAT(calls(), ElementsAreArray(row.calls)) << row.name;
        // The right calls on the wrong thread would pass the comparison above, so each call's
        // thread is checked too. Rows without calls have nothing to check here.
        for (const RecordedCall& call : rig.neighbours.log.calls())
            EXPECT_EQ(call.thread == core, row.direct) << row.name << ": " << call.text;
    }
}

TEST_F(StoreHostRoutingTest, ApplicationActionsReachOnlyProcessesListedToTheClient) {
    // Actions are checked against the list given to the client, so one has to be built first. It
    // pairs 4242 with FakeEditor and 4343 with FakeTerminal.
    control(R"({"type":"list_apps_req"})");
    struct Row {
        const char* name;
        std::string event;
        const char* acted;  // the catalogue's call, or nothing
    };
    // Known only at run time, so the event is put together as a string. The bundle named with it
    // is a listed one, which leaves the process id as the reason for refusal.
    const std::string ownPid = std::to_string(getpid());
    // Process id and bundle must match the same entry: 4242 is listed, yet it is refused with
    // FakeTerminal. 2147483648 is one more than a signed 32-bit number can hold, and must be
    // refused rather than wrapped to another id.
    const Row rows[] = {
        {"listed", R"({"type":"app_action","action":3,"pid":4242,"bundle_id":"org.quorvi.FakeEditor"})",
         R"(HostAppLibraryCatalog.quitApplication("org.quorvi.FakeEditor",4242,false))"},
        {"listed with another bundle", R"({"type":"app_action","action":4,"pid":4242,"bundle_id":"org.quorvi.FakeTerminal"})",
         nullptr},
        {"unlisted", R"({"type":"app_action","action":4,"pid":999,"bundle_id":"org.quorvi.FakeEditor"})", nullptr},
        {"our own", R"({"type":"app_action","action":4,"pid":)" + ownPid + R"(,"bundle_id":"org.quorvi.FakeEditor"})",
         nullptr},
        {"2^31", R"({"type":"app_action","action":1,"pid":2147483648,"bundle_id":"org.quorvi.FakeEditor"})", nullptr},
        {"new window of a listed one", R"({"type":"app_action","action":1,"pid":4343,"bundle_id":"org.quorvi.FakeTerminal"})",
         R"(HostAppLibraryCatalog.openNewWindow("org.quorvi.FakeTerminal",4343))"},
    };
    for (const Row& row : rows) {
        rig.neighbours.log.clear();
        control(row.event);
        const auto texts = calls();
        // Counts both kinds of action, so a refused row fails even if the wrong one of the two was
        // called.
        const auto acted = std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.find("openNewWindow") != std::string::npos || text.find("quitApplication") != std::string::npos;
        });
        if (row.acted) {
            EXPECT_THAT(texts, Contains(row.acted)) << row.name;
        } else {
            EXPECT_EQ(acted, 0) << row.name;
        }
        // The client always gets the list back.
        EXPECT_THAT(texts, Contains("HostAppLibraryCatalog.buildAppList(false,0)")) << row.name;
    }
}

TEST_F(StoreHostRoutingTest, ClosingAWindowRestoresItsFittingThenReReadsTheWindows) {
    control(R"({"type":"list_apps_req"})");
    // Marks window 101 as fitted, so restorePlacedWindow(101) has something to put back and
    // returns true.
    rig.neighbours.mobileViewportCoordinator.placedWindows = {101};
    rig.neighbours.log.clear();
    control(R"({"type":"app_action","action":2,"window_id":101,"pid":4242,"bundle_id":"org.quorvi.FakeEditor"})");
    // The window gets its old placement back and the ledger is saved before the close. Neither the
    // windows nor the app list are read again yet, since the exact comparison would show it.
    EXPECT_THAT(calls(), ElementsAre("MobileViewportCoordinator.cancelSwitchRestore(101)",
                                     "MobileViewportCoordinator.restorePlacedWindow(101)=true",
                                     "MobileViewportCoordinator.saveLedger()",
                                     "HostAppLibraryCatalog.closeWindowSafely(101,4242)"));
    rig.neighbours.log.clear();
    // The re-read is due 220 ms after the close: nothing at 219, everything one step later. The
    // rig's timers are advanced by hand, so the test does not really wait.
    rig.timers.advance(std::chrono::milliseconds(219));
    EXPECT_THAT(calls(), IsEmpty());
    rig.timers.advance(std::chrono::milliseconds(1));
    EXPECT_THAT(calls(), Contains("MultiWindowCaptureManager.syncAppWindows(true)"));
    EXPECT_THAT(calls(), Contains("HostAppLibraryCatalog.buildAppList(false,0)"));
}

TEST_F(StoreHostRoutingTest, ADroppedFileIsTakenOnlyFromInsideTheInbox) {
    namespace fs = std::filesystem;
    const fs::path inbox = rig.dir.path() / "inbox";
    const fs::path outside = rig.dir.path() / "secret.txt";
    fs::create_directories(inbox / "blob-1");
    fs::create_directories(inbox / "blob-dir");
    std::ofstream(inbox / "blob-1" / "photo.png") << "png";
    std::ofstream(outside) << "secret";
    // Lies inside the inbox by its path but leads out of it, so a check on the path's beginning
    // alone would let it through.
    fs::create_symlink(outside, inbox / "blob-1" / "link-out.txt");
    // Its target is a file that would be accepted under its own name, so this one is refused for
    // being a link.
    fs::create_symlink(inbox / "blob-1" / "photo.png", inbox / "blob-1" / "link-in.png");
    // The store keeps the resolved path, which can differ from the one sent if the temporary
    // directory is itself reached through a link.
    const fs::path real = fs::canonical(inbox / "blob-1" / "photo.png");

    // The path is put into the JSON unescaped, so the names used here must not contain quotes or
    // backslashes.
    const auto drop = [&](std::uint32_t window, const fs::path& path) {
        control(R"({"type":"file_drop","window_id":)" + std::to_string(window) + R"(,"local_path":")" +
                path.string() + R"("})");
    };
    // Window 0 gets no exception from the path check.
    drop(0, outside);
    drop(3, inbox / "blob-1" / "link-out.txt");
    drop(3, inbox / "blob-1" / "link-in.png");
    // A directory is refused even inside the inbox; only a file can be dropped.
    drop(3, inbox / "blob-dir");
    // The two steps up lead from blob-1 to the existing secret.txt, so the refusal is not merely
    // for a missing file.
    drop(3, inbox / "blob-1" / ".." / ".." / "secret.txt");
    drop(3, inbox / "missing.txt");
    // One check covers all six drops; the printed map shows which path got through if it fails.
    EXPECT_TRUE(rig.state->pendingDroppedFiles().empty()) << ::testing::PrintToString(rig.state->pendingDroppedFiles());
    EXPECT_THAT(rig.logText(), HasSubstr("dropped file refused"));

    // A window_id of 0 that is actually sent is a valid target with its own entry.
    drop(0, inbox / "blob-1" / "photo.png");
    drop(7, inbox / "blob-1" / "photo.png");
    EXPECT_THAT(rig.state->pendingDroppedFiles().at(0), ElementsAre(real.string()));
    // The same file may wait for several windows at once: each window keeps its own list, and the
    // drop for 7 left the one for 0 unchanged.
    EXPECT_THAT(rig.state->pendingDroppedFiles().at(7), ElementsAre(real.string()));
}

}  // namespace
}  // namespace quorvi::app::testing
