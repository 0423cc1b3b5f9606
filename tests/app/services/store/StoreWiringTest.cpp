// The store's wiring of its managers: each forwarder fired as its manager fires it (on that
// manager's thread) reaches its target with the same values, on the thread the design gives it;
// the settings pushed at construction; the routing of dock and notification clicks.
#include "app/l10n/L10n.hpp"
#include "app/store/MainPanelCoordinator.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <thread>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Kind = RemoteSessionPhase::Kind;

class StoreWiringTest : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test works with a store
    // that did not start.
    void SetUp() override { ASSERT_TRUE(rig.start()); }

    // Status lines are compared as English text, so the language must be fixed before the rig
    // builds the store.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
    FakeNeighbours& managers = rig.neighbours;

    // Runs `fn` on a thread of its own, as a manager's queue would, and waits for it.
    static void onOtherThread(const std::function<void()>& fn) {
        std::thread thread(fn);
        // Waiting here keeps the caller's locals alive while `fn` uses them by reference. It also
        // makes everything the thread wrote visible to the test without a lock.
        thread.join();
    }
    // Calls the stand-in core received since the last mark, of one function.
    void markCore() { coreMark = StubCore::instance().calls().size(); }
    // Returns the recorded calls in order, each as the function's name followed by its arguments.
    // Matching the name plus a space, or the bare name, keeps out functions whose names merely
    // begin with the same letters.
    std::vector<std::string> coreCallsOf(const std::string& function) {
        const auto calls = StubCore::instance().calls();
        std::vector<std::string> out;
        for (std::size_t i = coreMark; i < calls.size(); ++i)
            if (calls[i].starts_with(function + " ") || calls[i] == function) out.push_back(calls[i]);
        return out;
    }
    // An index into the core's list of calls. At 0, a test that never calls markCore() looks at
    // the whole list.
    std::size_t coreMark = 0;
};

// Where a manager calls its forwarder, and whether the forwarder hops to the main thread.
enum class Runs { main, otherThreadNoHop, otherThreadTaskOnMain };

// Each row fires one callback and states the manager calls, their thread and the status line that
// must follow. Three cases are told apart: called on the main thread, called elsewhere and passed
// on right there, and called elsewhere but carried out in a main-thread task.
TEST_F(StoreWiringTest, EachForwarderReachesItsTargetWithTheSameValuesOnItsThread) {
    struct Row {
        const char* name;
        Runs runs;
        std::function<void(FakeNeighbours&)> fire;
        std::vector<std::string> calls;  // the managers' calls it makes, in order
        std::string status;              // the status line afterwards ("" = unchanged)
    };
    // The rows share one store, and the interaction counter carries over from row to row. The row
    // for window 6 expects 1 because it is the first to raise it. The row for window 0 leaves the
    // counter alone, and another interacting row placed earlier would shift the number.
    const std::vector<Row> rows = {
        {"fitted window: resized, then a keyframe", Runs::main,
         [](FakeNeighbours& m) { m.mobileViewportCoordinator.onWindowFitted(5); },
         {"MultiWindowCaptureManager.notifyWindowResized(5)", "MultiWindowCaptureManager.requestKeyframe(5)"}, ""},
        {"window about to close with a fitted record", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onBeforeCloseWindow(9); },
         {"MobileViewportCoordinator.cancelSwitchRestore(9)", "MobileViewportCoordinator.restorePlacedWindow(9)=true",
          "MobileViewportCoordinator.saveLedger()"},
         ""},
        {"window about to close without one", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onBeforeCloseWindow(10); },
         {"MobileViewportCoordinator.cancelSwitchRestore(10)", "MobileViewportCoordinator.restorePlacedWindow(10)=false"},
         ""},
        {"virtual display id", Runs::otherThreadNoHop,
         [](FakeNeighbours& m) { m.virtualDisplayManager.onDisplayIDChanged(4); },
         {"InputInjector.setVirtualDisplayID(4)"}, ""},
        {"capture status", Runs::main, [](FakeNeighbours& m) { m.captureManager.onStatus("encoder up"); }, {},
         "[Host] encoder up"},
        {"content inset", Runs::otherThreadNoHop,
         [](FakeNeighbours& m) { m.captureManager.onWindowContentInset(3, 0, 28); },
         {"InputInjector.setContentInset(3,0,28)"}, ""},
        {"clipboard status", Runs::main, [](FakeNeighbours& m) { m.clipboardSync.onStatusLog("watching"); }, {},
         "[Clipboard] watching"},
        {"injector debug line", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onDebugLog("posted"); }, {}, "[Input] posted"},
        {"window resized by input", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onWindowResized(6); },
         {"MultiWindowCaptureManager.notifyWindowResized(6)"}, ""},
        {"interaction with a window", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onNormalWindowInteracted(6); },
         {"MultiWindowCaptureManager.lastInteractedWindowID(6)", "MultiWindowCaptureManager.interactionSeq(1)",
          "MultiWindowCaptureManager.schedulePostInteractionSync()"},
         ""},
        {"interaction with window 0: only the sync", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onNormalWindowInteracted(0); },
         {"MultiWindowCaptureManager.schedulePostInteractionSync()"}, ""},
        {"left click released", Runs::otherThreadTaskOnMain,
         [](FakeNeighbours& m) { m.inputInjector.onWindowLeftClickReleased(6, 0.25, 0.5, 800, 600); },
         {"MultiWindowCaptureManager.notifyWindowLeftClickReleased(6,0.25,0.5,800x600)"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Renewed for each row, because restoring the window may use the record up. Window 10 is
        // never inserted, so its restore answers false and the ledger is not saved.
        managers.mobileViewportCoordinator.placedWindows.insert(9);
        // A marker text: a row with an empty status expects to find it unchanged, which catches a
        // forwarder that writes a status line it should not.
        rig.state->setStatusLog("before");
        // Empties the task queue before the log is cleared, so that nothing left over from the
        // set-up or the previous row is counted for this one.
        rig.mainThread.runPending();
        managers.log.clear();
        const auto testThread = std::this_thread::get_id();
        std::thread::id firedOn = testThread;
        if (row.runs == Runs::main) {
            row.fire(managers);
        } else {
            std::thread producer([&] { row.fire(managers); });
            // The id has to be read before join(), since a joined thread object no longer has one.
            firedOn = producer.get_id();
            producer.join();
        }
        if (row.runs == Runs::otherThreadTaskOnMain) {
            // Nothing on the caller's thread: all of it in the task.
            EXPECT_THAT(managers.log.texts(), IsEmpty());
            EXPECT_EQ(rig.state->statusLog(), "before");
            // Runs the posted task on the test thread. The checks just before showed that the
            // producer's thread had touched neither the managers nor the status line.
            rig.mainThread.runPending();
        }
        EXPECT_THAT(managers.log.texts(), ElementsAreArray(row.calls));
        // The recorded thread settles which path was taken. Without a hop the call carries the
        // producer's id. In the other two cases it carries the test thread's, once because the
        // callback was fired there and once because the task ran there.
        for (const RecordedCall& call : managers.log.calls())
            EXPECT_EQ(call.thread, row.runs == Runs::otherThreadNoHop ? firedOn : testThread) << call.text;
        EXPECT_EQ(rig.state->statusLog(), row.status.empty() ? "before" : row.status);
    }
}

// The counter is 64 bits wide: it passes 32 bits and wraps only at its own top.
TEST_F(StoreWiringTest, TheInteractionCounterWrapsAtSixtyFourBits) {
    // From 0xFFFFFFFF the next value must be 0x100000000, where a 32-bit counter would fall back
    // to 0. From the largest 64-bit value the unsigned addition gives 0.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> rows{
        {0xFFFFFFFFull, 0x100000000ull}, {0xFFFFFFFFFFFFFFFFull, 0}};
    for (const auto& [before, after] : rows) {
        managers.captureManager.setInteractionSeq(before);
        managers.log.clear();
        managers.inputInjector.onNormalWindowInteracted(2);
        // The counter is raised in the main-thread task, so until this runs it still holds the
        // value set above.
        rig.mainThread.runPending();
        EXPECT_EQ(managers.captureManager.interactionSeq(), after) << before;
    }
}

// Frames must not wait for the main thread or be copied on the way. The test checks the arguments,
// the address of the data, the sending thread and the runtime, and then that no task was left for
// the main thread.
TEST_F(StoreWiringTest, MediaGoFromTheProducersThreadIntoTheHostRuntimeUncopied) {
    const std::array<std::uint8_t, 5> frame{0, 0, 0, 1, 0x65};
    const std::array<std::uint8_t, 3> audio{0xff, 0xf1, 0x50};
    // Clears out tasks left from the start. Otherwise the later check for 0 pending tasks could
    // fail on something that has nothing to do with media.
    rig.mainThread.runPending();
    std::thread::id encoder;
    onOtherThread([&] {
        // Taken inside the thread, because onOtherThread() does not give the id back.
        encoder = std::this_thread::get_id();
        managers.captureManager.onEncodedFrame(1, 3, 42, 123456789012ull, 1600, 1200, frame);
        managers.captureManager.onEncodedAudio(2, 1, 2, 48000, 987654321ull, audio);
    });
    // The first six numbers are the callback's arguments in their order. The last one, 5, is the
    // length of the frame, and for the audio below it is 3.
    EXPECT_THAT(coreCallsOf("send_video_frame"), ElementsAre("send_video_frame 1 3 42 123456789012 1600 1200 5"));
    EXPECT_THAT(coreCallsOf("send_audio_frame"), ElementsAre("send_audio_frame 2 1 2 48000 987654321 3"));
    const auto sends = StubCore::instance().mediaSends();
    ASSERT_EQ(sends.size(), 2u);
    // Compares addresses, not contents: a copy with equal bytes would fail. The arrays belong to
    // the test, so the addresses are still valid here.
    EXPECT_EQ(sends[0].data, frame.data());  // the producer's own bytes
    EXPECT_EQ(sends[1].data, audio.data());
    for (const auto& send : sends) {
        EXPECT_EQ(send.thread, encoder);
        EXPECT_EQ(send.runtime, rig.state->hostBridge().runtime());
    }
    EXPECT_EQ(rig.mainThread.runPending(), 0u);  // no hop, nothing of the store
    // A refused frame (no session) changes nothing either.
    StubCore::instance().script().senderResult = -3;
    managers.captureManager.onEncodedFrame(1, 0, 42, 1, 2, 2, frame);
    EXPECT_EQ(rig.mainThread.runPending(), 0u);
}

TEST_F(StoreWiringTest, MediaForwardersOutliveTheStore) {
    // They hold the host bridge itself: a frame from an encoder still running after the store went
    // reaches the runtime, which is still alive while the forwarder holds it.
    const auto forwarder = managers.captureManager.onEncodedFrame;
    // The local copy of the callback is now what keeps the host bridge alive. The forwarders for
    // status lines and focus behave differently and fall silent once the store is gone, as the
    // last test shows.
    rig.state.reset();
    const std::array<std::uint8_t, 1> frame{7};
    forwarder(1, 0, 1, 1, 2, 2, frame);
    // Exactly one call, with no mark set, also means that no frame had been sent before the store
    // was reset.
    EXPECT_EQ(coreCallsOf("send_video_frame").size(), 1u);
}

TEST_F(StoreWiringTest, NotificationsAndBadgesLeaveFromTheMonitorsQueueWithTheWallClock) {
    // The time is read in milliseconds before and after the callbacks. The stamp must fall between
    // the two, and the bounds are inclusive because all three readings can share a millisecond.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    onOtherThread([&] {
        managers.notificationMonitor.onNotification("org.mail", "New mail", "From Ann", "Hello");
        managers.notificationMonitor.onBadgeChanged("org.mail", "3");
    });
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    const auto notes = coreCallsOf("send_notification");
    ASSERT_EQ(notes.size(), 1u);
    // Ends with a space, so what remains of the line after it is just the stamp, ready to be
    // parsed as a number.
    const std::string prefix = "send_notification org.mail New mail From Ann Hello ";
    // Fatal, because substr() below throws when the line is shorter than the prefix.
    ASSERT_TRUE(notes[0].starts_with(prefix)) << notes[0];
    const long long stamp = std::stoll(notes[0].substr(prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_THAT(coreCallsOf("send_badge_update"), ElementsAre("send_badge_update org.mail 3"));
    // No hosting check: the core refuses when no session exists.
    EXPECT_FALSE(rig.state->isHostRunning());
}

TEST_F(StoreWiringTest, CursorKindGoesToTheHostRuntimeAtOnce) {
    // Looked up right after the callback without running any main-thread task, so the update must
    // have been sent from the calling thread before the callback returned.
    managers.inputInjector.onCursorKindChanged("ibeam");
    EXPECT_THAT(coreCallsOf("send_cursor_update"), ElementsAre("send_cursor_update ibeam null 0 0 0"));
}

TEST_F(StoreWiringTest, ClipboardChangesFanOutToTheHostClientAndConnectedSessions) {
    struct Row {
        const char* name;
        bool hosting;
        std::size_t sendsPerItem;
    };
    // Two sessions are connected and one is still connecting. The connecting one must receive
    // nothing, which gives 1 + 2 = 3 sends per item while hosting and 2 otherwise.
    rig.addSession("dev-a", {Kind::connected, ""});
    rig.addSession("dev-b", {Kind::connecting, ""});
    rig.addSession("dev-c", {Kind::connected, ""});
    for (const Row& row : {Row{"hosting: the host's client and both connected sessions", true, 3},
                           Row{"not hosting: the connected sessions only", false, 2}}) {
        SCOPED_TRACE(row.name);
        // Restricts the counts to this row. Without the mark the second row would also find the
        // three sends of the first.
        markCore();
        rig.state->setIsHostRunning(row.hosting);
        managers.clipboardSync.onSendText("h1", "copied words");
        const std::array<std::uint8_t, 4> png{0x89, 'P', 'N', 'G'};
        managers.clipboardSync.onSendImage("h2", "image/png", png);
        managers.clipboardSync.onSendFiles({"/tmp/a.txt", "/tmp/b.txt"});
        EXPECT_EQ(coreCallsOf("send_clipboard_text"),
                  std::vector<std::string>(row.sendsPerItem, "send_clipboard_text h1 copied words"));
        EXPECT_EQ(coreCallsOf("send_clipboard_image"),
                  std::vector<std::string>(row.sendsPerItem, "send_clipboard_image h2 image/png ptr 4"));
        // Each file in order, to every peer, as window 0 at (0, 0).
        const auto blobs = coreCallsOf("send_file_blob");
        // Two files to each peer: 6 blobs while hosting and 4 when not.
        ASSERT_EQ(blobs.size(), 2 * row.sendsPerItem);
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            EXPECT_TRUE(blobs[i].starts_with("send_file_blob 0 ")) << blobs[i];
            // Fixes the order: the first file goes to all peers before the second starts. While
            // hosting, blobs 0 to 2 are a.txt and blobs 3 to 5 are b.txt.
            EXPECT_TRUE(blobs[i].ends_with(i < row.sendsPerItem ? "/tmp/a.txt 0 0" : "/tmp/b.txt 0 0")) << blobs[i];
        }
        EXPECT_EQ(rig.state->statusLog(), "[Clipboard] Syncing 2 file(s) to connected devices...");
    }
    // An empty list is not filtered out: the status line is still written, with a count of 0.
    managers.clipboardSync.onSendFiles({});
    EXPECT_EQ(rig.state->statusLog(), "[Clipboard] Syncing 0 file(s) to connected devices...");
}

TEST_F(StoreWiringTest, FilesDraggedOutGoToTheClientOnlyWhileHosting) {
    managers.inputInjector.onDragOutFilesDetected({"/home/u/a.pdf", "/home/u/b.png"});
    // Hosting is checked inside the task, so the task has to run before the absence of blobs and
    // the untouched status line mean anything.
    rig.mainThread.runPending();
    EXPECT_THAT(coreCallsOf("send_file_blob"), IsEmpty());
    EXPECT_EQ(rig.state->statusLog(), "Ready");

    // Switched on after the first drag. Exactly two blobs further down prove that the files
    // refused earlier were dropped and not kept for later.
    rig.state->setIsHostRunning(true);
    managers.inputInjector.onDragOutFilesDetected({"/home/u/a.pdf", "/home/u/b.png"});
    EXPECT_THAT(coreCallsOf("send_file_blob"), IsEmpty());  // not on the caller's thread
    rig.mainThread.runPending();
    const auto blobs = coreCallsOf("send_file_blob");
    ASSERT_EQ(blobs.size(), 2u);
    // The window id is 4294967294, which is 2^32 - 2, whereas files from the clipboard go out with
    // window 0. Each file is sent with its bare name, taken from the end of the path, and then the
    // full path.
    EXPECT_TRUE(blobs[0].starts_with("send_file_blob 4294967294 ")) << blobs[0];
    EXPECT_TRUE(blobs[0].ends_with("a.pdf /home/u/a.pdf 0 0")) << blobs[0];
    EXPECT_TRUE(blobs[1].ends_with("b.png /home/u/b.png 0 0")) << blobs[1];
    EXPECT_EQ(rig.state->statusLog(), "[Host] Detected 2 dragged file(s), sending to controller...");
}

TEST_F(StoreWiringTest, TopologyIsCountedSentAndFitsANewWindowForAWaitingMobileRequest) {
    // Kind 0 marks the primary window. It stands second in the list on purpose: a choice by
    // position would fit window 11 instead of 12.
    const std::vector<WindowTopologyItem> withPrimary = {{.window_id = 11, .kind = 1, .title = "tool"},
                                                         {.window_id = 12, .kind = 0, .title = "main"}};
    const std::vector<WindowTopologyItem> withoutPrimary = {{.window_id = 13, .kind = 2, .title = "sheet"}};
    struct Row {
        const char* name;
        std::optional<MobileViewportSpec> spec;
        const std::vector<WindowTopologyItem>* items;
        std::vector<std::string> calls;
    };
    // Enabled with target 0 is the one combination that waits for a window. The other two
    // specifications change one field each, and either change is enough to prevent the fit.
    const MobileViewportSpec waiting{.enabled = true, .targetWindowID = 0};
    const MobileViewportSpec targeted{.enabled = true, .targetWindowID = 12};
    const MobileViewportSpec off{.enabled = false, .targetWindowID = 0};
    // The injector takes the topology's windows as the ones input may reach, before the client sees them.
    const std::string both = "InputInjector.setAuthorizedWindows([11,12])";
    const Row rows[] = {
        {"no mobile request", std::nullopt, &withPrimary, {both}},
        {"a request waiting for a window: the primary one is fitted, then the windows re-read", waiting,
         &withPrimary,
         {both, "MobileViewportCoordinator.fitNewlyAdoptedWindowIfNeeded(12)",
          "MultiWindowCaptureManager.syncAppWindows(true)"}},
        {"a request with its window", targeted, &withPrimary, {both}},
        {"a request switched off", off, &withPrimary, {both}},
        {"no primary window: counted and sent, nothing fitted", waiting, &withoutPrimary,
         {"InputInjector.setAuthorizedWindows([13])"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        markCore();
        // Set before the log is cleared, so that only calls caused by the topology change are
        // compared.
        managers.mobileViewportCoordinator.setActiveSpec(row.spec);
        managers.log.clear();
        managers.captureManager.onTopologyChanged(*row.items);
        // Counts the windows of all kinds, so the list without a primary window still gives 1. The
        // same number must come first in the diagnostic update sent to the core.
        EXPECT_EQ(rig.state->activeStreamCount(), static_cast<std::int64_t>(row.items->size()));
        const auto diag = coreCallsOf("update_host_diag_state");
        ASSERT_EQ(diag.size(), 1u);
        EXPECT_TRUE(diag[0].starts_with("update_host_diag_state " + std::to_string(row.items->size()) + " ")) << diag[0];
        const auto sent = coreCallsOf("send_window_topology_json");
        ASSERT_EQ(sent.size(), 1u);
        // Looks for each id in the JSON text without parsing it, so the order of the fields and
        // any further ones do not matter here.
        for (const WindowTopologyItem& item : *row.items)
            EXPECT_NE(sent[0].find("\"window_id\":" + std::to_string(item.window_id)), std::string::npos) << sent[0];
        EXPECT_THAT(managers.log.texts(), ElementsAreArray(row.calls));
    }
}

TEST_F(StoreWiringTest, SettingsArePushedOnceAtConstructionAndNothingStarts) {
    // The values are stored before the store is built again, because the test is about what a new
    // store reads and pushes while it is being constructed.
    rig.settings->set(settings_key::kTargetFPS, std::int64_t{45});
    rig.settings->set(settings_key::kSilentClickMode, true);
    rig.settings->set(settings_key::kClipboardSync, false);
    rig.settings->set(settings_key::kRemoteAudioSync, true);
    rig.settings->set(settings_key::kMuteHostAudio, true);
    managers.log.clear();
    rig.restart();
    const auto calls = managers.log.texts();
    // Counting finds a setting pushed twice as well as a missing one, and a default sent ahead of
    // the stored value would be caught where it equals the expected call. The order between the
    // managers is left open.
    const auto countOf = [&](const std::string& call) { return std::count(calls.begin(), calls.end(), call); };
    for (const char* call :
         {"HostAudioStreamer.updatePreferences(true,true)", "MultiWindowCaptureManager.virtualDisplayManager(set)",
          "MultiWindowCaptureManager.useVirtualDisplayMode(false)",
          "MultiWindowCaptureManager.dynamicResolutionEnabled(true)", "MultiWindowCaptureManager.targetFPS(45)",
          "InputInjector.silentMode(true)", "InputInjector.hoverCursorSync(true)",
          "ClipboardSyncManager.isEnabled(false)", "NotificationBadgeMonitor.setEnabled(true)",
          "ClientNotificationManager.isEnabled(true)"})
        EXPECT_EQ(countOf(call), 1) << call;
    // The log only says "(set)", so the pointer itself is compared to be sure that it is the rig's
    // manager.
    EXPECT_EQ(managers.captureManager.virtualDisplayManager, &managers.virtualDisplayManager);
    // The display-sleep assertion follows the setting from launch on.
    EXPECT_EQ(rig.displaySleep.heldCount(), rig.state->preventDisplaySleep() ? 1u : 0u);
    EXPECT_THAT(coreCallsOf("start_host"), IsEmpty());
}

// Counts how often `part` occurs. The search resumes one character after each hit, so overlapping
// hits count separately.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t seen = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++seen;
    return seen;
}

TEST_F(StoreWiringTest, AClickThatCameBeforeTheStoreIsDeliveredOnce) {
    // A click the presenter held before any handler existed: a new store takes it while wiring
    // (its sessions are still empty, so the routing logs the session as not found).
    managers.clientNotificationManager.pendingClick = {{"dev-a::org.mail", "Mail"}};
    rig.restart();
    EXPECT_FALSE(managers.clientNotificationManager.pendingClick.has_value());
    const std::string line = "focus target session not found sid=dev-a subKey=org.mail";
    EXPECT_EQ(occurrences(rig.logText(), line), 1u);
    // The log outlives the restart, so a count that is still 1 means that the second new store
    // found no click to take. If the first had left it in place, the line would appear twice.
    rig.restart();
    EXPECT_EQ(occurrences(rig.logText(), line), 1u);
}

// A key is split at the first "::" into session and sub key. Opened ids are matched without regard
// to letter case, and sub keys starting with "win-" are focused even if not listed as opened. An
// application the host lists is opened through its entry, and what is left is opened by its bundle
// id.
TEST_F(StoreWiringTest, NotificationClicksAndDockTilesFocusTheRightThing) {
    auto session = rig.addSession("dev-a", {Kind::connected, ""});
    // The capital letter matters: the key "org.mail" must find this entry, and the session must be
    // called with its own spelling, "org.Mail". The listed "org.Notes" below serves the same
    // purpose.
    session->setOpenedBundleIDs({"org.Mail", "win-7"});
    session->setRemoteApps({RemoteAppSummary{.bundle_id = "org.Notes", .name = "Notes"}});
    // A session that exists but is idle, to tell "not connected" apart from "not found". Neither
    // leads to a call, but they leave different log lines.
    rig.addSession("dev-off", {Kind::idle, ""});
    struct Row {
        const char* name;
        const char* key;
        bool fromNotification;
        std::vector<std::string> calls;
        const char* logLine;  // a line the log must hold ("" = none asked)
    };
    const Row rows[] = {
        {"an opened app, in the session's letter case", "dev-a::org.mail", true,
         {"RemotePeerSession[dev-a].focusWindows(org.Mail,Mail,true)"},
         "routing click sid=dev-a subKey=org.mail connected=true opened=false"},
        {"an opened app, exact", "dev-a::org.Mail", false,
         {"RemotePeerSession[dev-a].focusWindows(org.Mail,Mail,false)"}, ""},
        {"a window key", "dev-a::win-9", false, {"RemotePeerSession[dev-a].focusWindows(win-9,Mail,false)"}, ""},
        {"an app the host lists", "dev-a::org.notes", true, {"RemotePeerSession[dev-a].openApp(org.Notes,true)"}, ""},
        {"an unknown bundle id", "dev-a::org.other", false,
         {"RemotePeerSession[dev-a].openAppByBundleID(org.other,Mail,false)"}, ""},
        {"two separators: the rest is the sub key", "dev-a::win-7::x", false,
         {"RemotePeerSession[dev-a].focusWindows(win-7::x,Mail,false)"}, ""},
        {"an empty sub key", "dev-a::", false, {}, ""},
        {"no separator", "dev-a", true, {}, "invalid focus compositeKey=dev-a"},
        {"an unknown session", "dev-z::org.mail", false, {}, "focus target session not found sid=dev-z subKey=org.mail"},
        {"a session not connected", "dev-off::org.mail", true, {},
         "session disconnected on click sid=dev-off subKey=org.mail"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        managers.log.clear();
        // The two ways in share the routing and differ in the last argument of the session's call:
        // true for a notification click, false for the direct call.
        if (row.fromNotification)
            managers.clientNotificationManager.onNotificationClicked(row.key, "Mail");
        else
            rig.state->handleDockOrNotificationFocus(row.key, "Mail", false);
        EXPECT_THAT(managers.log.texts(), ElementsAreArray(row.calls));
        if (*row.logLine) {
            // The log grows over the rows. Each expected line names its own key or reason, so a
            // line from an earlier row cannot satisfy a later one.
            EXPECT_NE(rig.logText().find(row.logLine), std::string::npos) << row.logLine;
        }
    }
    // The dock's focus request carries an empty application name.
    managers.log.clear();
    // The bundle id is neither opened nor listed, so the request ends in openAppByBundleID, where
    // the empty name shows up as two commas in a row.
    managers.dockProxyManager.onFocusAppRequested("dev-a::org.other");
    EXPECT_THAT(managers.log.texts(), ElementsAre("RemotePeerSession[dev-a].openAppByBundleID(org.other,,false)"));
}

TEST_F(StoreWiringTest, DockCloseAndProxyEventsReachTheirSession) {
    rig.addSession("dev-a", {Kind::connected, ""});
    int sessionsChanged = 0;
    QObject::connect(rig.state.get(), &AppState::changed, [&](AppState::Field field) {
        // Other fields may change as well. Only changes to the sessions count, since a close must
        // announce exactly one and a proxy event none.
        if (field == AppState::Field::sessions) ++sessionsChanged;
    });
    struct Row {
        const char* name;
        std::function<void(FakeNeighbours&)> fire;
        std::vector<std::string> calls;
        int changes;
    };
    // The events treat a key with extra separators differently. A close needs exactly two pieces
    // and ignores "dev-a::win-3::x", while a proxy control message uses the part before the first
    // "::" to find the session and hands over the whole key.
    const Row rows[] = {
        {"close", [](FakeNeighbours& m) { m.dockProxyManager.onCloseAppRequested("dev-a::win-3"); },
         {"RemotePeerSession[dev-a].closeWindows(win-3)"}, 1},
        {"close with three pieces", [](FakeNeighbours& m) { m.dockProxyManager.onCloseAppRequested("dev-a::win-3::x"); },
         {}, 0},
        {"close of an unknown session", [](FakeNeighbours& m) { m.dockProxyManager.onCloseAppRequested("dev-z::win-3"); },
         {}, 0},
        {"proxy connected", [](FakeNeighbours& m) { m.dockProxyManager.onProxyConnected("dev-a::org.mail"); },
         {"RemotePeerSession[dev-a].handleProxyConnected(dev-a::org.mail)"}, 0},
        {"proxy control message, the whole key",
         [](FakeNeighbours& m) {
             m.dockProxyManager.onProxyControlMessage(
                 "dev-a::win-3::x",
                 ProxyToParentControl{.kind = ProxyToParentControl::Kind::requestKeyframe, .windowID = 3});
         },
         {"RemotePeerSession[dev-a].handleProxyControlMessage(dev-a::win-3::x,requestKeyframe 3)"}, 0},
        {"proxy of an unknown session", [](FakeNeighbours& m) { m.dockProxyManager.onProxyConnected("dev-z::x"); }, {},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        managers.log.clear();
        sessionsChanged = 0;
        row.fire(managers);
        EXPECT_THAT(managers.log.texts(), ElementsAreArray(row.calls));
        EXPECT_EQ(sessionsChanged, row.changes);
    }
}

// An application without windows around the coordinator: only its hooks matter here.
class WindowlessApplication final : public PanelApplication {
public:
    bool isActive() const override { return true; }
    void activate() override {}
    std::vector<std::shared_ptr<PanelWindow>> windows() const override { return {}; }
    bool isPointerInDockRegion() const override { return false; }
};

TEST_F(StoreWiringTest, TheCoordinatorsActivationHooksReachTheDockProxies) {
    using namespace std::chrono_literals;
    // The coordinator is given a reference to the application, so the application is declared
    // first and destroyed last.
    WindowlessApplication application;
    MainPanelCoordinator coordinator(application, rig.timers, rig.mainThread);
    // Connects the coordinator's activation hooks to the store, which passes them on to the dock
    // proxy manager. The rest of the test calls only the coordinator.
    rig.state->attachMainPanelCoordinator(coordinator);
    managers.log.clear();
    // The log is not cleared after this call. The single entry expected further down therefore
    // also proves that nothing was called while no transfer was pending.
    EXPECT_FALSE(coordinator.onApplicationBecameActiveForPendingTransfer());  // none pending

    // The last value is a deadline on the rig's own clock, which moves only when the test advances
    // it. The transfer is good for 500 ms from now.
    managers.dockProxyManager.pendingTransfer =
        DockProxyManagerApi::PendingActivationTransfer{"dev-a::win-3", 3, rig.timers.now() + 500ms};
    EXPECT_TRUE(coordinator.onApplicationBecameActiveForPendingTransfer());
    EXPECT_THAT(managers.log.texts(), ElementsAre("DockProxyManager.performActivationTransfer(dev-a::win-3,3)"));

    // Expired: dropped, and the hook answers false.
    managers.log.clear();
    // Carrying out the transfer left it pending in the fake, so the same one is tested again. The
    // clock now stands exactly on the deadline, which already counts as expired.
    rig.timers.advance(500ms);
    EXPECT_FALSE(coordinator.onApplicationBecameActiveForPendingTransfer());
    EXPECT_THAT(managers.log.texts(), ElementsAre("DockProxyManager.clearPendingActivationTransfer()"));
    EXPECT_FALSE(managers.dockProxyManager.pendingTransfer.has_value());

    managers.log.clear();
    // Asking for the main panel drops a pending transfer without checking for one first: the clear
    // is logged although none is left. Losing the activation is only noted.
    coordinator.onExplicitMainPanelRequested();
    coordinator.onApplicationResignedActive();
    EXPECT_THAT(managers.log.texts(), ElementsAre("DockProxyManager.clearPendingActivationTransfer()",
                                                  "DockProxyManager.noteParentResignedActive()"));
}

TEST_F(StoreWiringTest, ForwardersDoNothingOnceTheStoreIsGone) {
    // Copies are taken while the store exists, as a manager might still hold them afterwards.
    // Calling them must be harmless, so they have to notice by themselves that the store is gone.
    const auto status = managers.captureManager.onStatus;
    const auto debug = managers.inputInjector.onDebugLog;
    const auto focus = managers.dockProxyManager.onFocusAppRequested;
    // Posts its task while the store is still there. This covers the case in which the store
    // disappears between the posting and the running of a task.
    debug("queued before the end");
    rig.state.reset();
    // Cleared after the reset, so that calls made while the store was torn down are not taken for
    // the work of a late forwarder.
    managers.log.clear();
    status("late");
    focus("dev-a::org.mail");
    rig.mainThread.runPending();  // the queued task finds no store
    EXPECT_THAT(managers.log.texts(), IsEmpty());
}

}  // namespace
}  // namespace quorvi::app::testing
