// The central store's link diagnosis: the rail's order, the trust test and the password prompt,
// the target and live-session runs with their stages and results on the stand-in core, stale
// results, a refused start, the password kept only when the host took it, and the presets.
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace quorvi::app::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;

// A trust list entry with the fields the trust test reads.
json trusted(const std::string& id, const std::string& code, const std::string& endpoint) {
    // The fixture entry is the base, and the two assignments below set or replace its code and
    // endpoint. An empty argument therefore leaves a field that is present but empty, which is
    // what the trust test needs for its "all empty" case.
    json peer = trustedPeer(id, "peer " + id, 1);
    peer["device_code"] = code;
    peer["endpoint_id"] = endpoint;
    return peer;
}

// GoogleTest builds a new fixture for each test, but the store inside the rig runs only after
// start() or rig.start(). Tests that need one store per table row build a StoreRig of their own
// and leave this one unstarted; the helpers below work on the fixture's rig only.
class StoreDiagnosticsTest : public ::testing::Test {
protected:
    // A store whose trust list is `peers`, read in as the first showing does.
    void start(const json& peers = json::array()) {
        // The identity text must be in the stub before the refresh below reads it. A failed
        // ASSERT_TRUE returns from this helper only, so the refresh is skipped while the test body
        // goes on.
        StubCore::instance().script().identityJson = identityJson(peers);
        ASSERT_TRUE(rig.start());
        rig.state->refreshIdentitySnapshot(false);
    }
    // Hands the device back so that a test can keep it and pass the same values to
    // selectDeviceForDiagnostics.
    ManagedRemoteDevice plant(ManagedRemoteDevice device) {
        rig.neighbours.deviceBook.plant(device);
        return device;
    }
    // Target runs report on this runtime. Live-session runs report on the session's own one, so
    // those tests pass session->bridge()->runtime() to progress() and result() instead.
    QuorviRuntime* diagRuntime() { return rig.state->diagBridge().runtime(); }
    // A core text delivered the way the core does: on a thread of its own, then the main thread runs.
    void progress(QuorviRuntime* runtime, const char* text) {
        // The join ends the callback before the main thread's queue is run, so no waiting is
        // needed and the captured references outlive the thread.
        std::thread([&] { StubCore::instance().fireDiagProgress(runtime, text); }).join();
        rig.mainThread.runPending();
    }
    // Delivers a final report the way progress() delivers a stage. The dumped text is held in a
    // local because the callback gets a bare pointer into it, which must stay valid until the
    // join.
    void result(QuorviRuntime* runtime, const json& report) {
        const std::string text = report.dump();
        std::thread([&] { StubCore::instance().fireDiagResult(runtime, text.c_str()); }).join();
        rig.mainThread.runPending();
    }

    // Declared before the rig, so it is constructed first and destroyed last: the language is
    // English for the store's whole life, and expected texts can be compared literally.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreDiagnosticsTest, TheRailPutsLiveThenOnlineThenFavouriteThenRecentFirst) {
    start();
    // The times work against the expected order, so each rule has to win by itself: "live" leads
    // with 0, "online" with 2 beats "fav", and "fav" with 1 beats "recent" with 5000.
    plant({.id = "old", .lastConnectedMs = 100});
    plant({.id = "fav", .isFavorite = true, .lastConnectedMs = 1});
    plant({.id = "recent", .lastConnectedMs = 5000});
    plant({.id = "online", .lastConnectedMs = 2});
    plant({.id = "live", .lastConnectedMs = 0});
    plant({.id = "tie-a", .lastConnectedMs = 100});
    plant({.id = "connecting", .lastConnectedMs = 3});
    rig.neighbours.deviceBook.setPresence("online", DeviceOnlineState::wanOnline);
    // An offline presence must give no lead over having none: "old" is offline, "tie-a" has no
    // presence, and both have the time 100.
    rig.neighbours.deviceBook.setPresence("old", DeviceOnlineState::offline);
    rig.addSession("live", {Kind::connected, ""});
    // A session that is still connecting does not count as live. With the time 3 this device sorts
    // by recency alone and ends last, behind the two at 100.
    rig.addSession("connecting", {Kind::connecting, ""});
    std::vector<std::string> ids;
    for (const ManagedRemoteDevice& device : rig.state->sortedDiagnosticDevices()) ids.push_back(device.id);
    // Equal under every rule ("old", "tie-a"): the book's order stays.
    EXPECT_THAT(ids, ElementsAre("live", "online", "fav", "recent", "old", "tie-a", "connecting"));
}

TEST_F(StoreDiagnosticsTest, TrustAndThePasswordPrompt) {
    // The second entry has every compared field empty. A plain equality test would match it
    // against a device whose own fields are empty, which the "all empty" row rules out.
    start(json::array({trusted("remote-1", "111222333", "ep-1"), trusted("", "", "")}));
    // The two expectations are separate: trust comes from the list alone, while going without a
    // prompt needs trust, a saved password that is not blank, or a connected session.
    struct Row {
        const char* name;
        ManagedRemoteDevice device;
        std::optional<Kind> session;
        bool trusted;
        bool withoutPrompt;
    };
    const Row rows[] = {
        {"by remote device id", {.id = "a", .target = "10.0.0.1", .remoteDeviceID = "remote-1"}, {}, true, true},
        {"by saved device code", {.id = "b", .target = "10.0.0.1", .deviceCode = "111222333"}, {}, true, true},
        {"a grouped code as the target", {.id = "c", .target = "111 222-333"}, {}, true, true},
        {"the endpoint id as the target", {.id = "d", .target = "ep-1"}, {}, true, true},
        {"all empty is never trusted (even beside an empty trust entry)", {.id = "e"}, {}, false, false},
        {"a blank saved password is no password", {.id = "f", .target = "10.0.0.9", .savedPassword = "  \n"}, {}, false,
         false},
        {"a saved password", {.id = "g", .target = "10.0.0.9", .savedPassword = "pw-1"}, {}, false, true},
        {"a connected session", {.id = "h", .target = "10.0.0.9"}, Kind::connected, false, true},
        {"a connecting one is no live session", {.id = "i", .target = "10.0.0.9"}, Kind::connecting, false, false},
    };
    for (const Row& row : rows) {
        if (row.session) rig.addSession(row.device.id, {*row.session, ""});
        EXPECT_EQ(rig.state->isDeviceTrusted(row.device), row.trusted) << row.name;
        EXPECT_EQ(rig.state->canDiagnoseWithoutPasswordPrompt(row.device), row.withoutPrompt) << row.name;
    }
}

TEST_F(StoreDiagnosticsTest, PasswordFailureIsTheCoresRefusalOnly) {
    struct Row {
        bool ok;
        const char* error;
        bool failure;
    };
    // A report counts as a refusal only when ok is false and the error carries the core's
    // wrong-password wording, alone or after the text about the device code. "ping", "Spinning"
    // and "PIN" all contain the letters p-i-n, so a loose search for them would wrongly ask for a
    // password. The last two rows are a timeout and an empty error.
    const Row rows[] = {
        {false, "设备代码不存在或访问密码错误", true},
        {false, "访问密码错误", true},
        {true, "访问密码错误", false},
        {false, "ping timeout after 3 s", false},
        {false, "Spinning up the endpoint failed", false},
        {false, "PIN", false},
        {false, "诊断连接超时", false},
        {false, "", false},
    };
    for (const Row& row : rows) {
        LinkDiagReportModel report;
        report.ok = row.ok;
        report.error = row.error;
        // The check is static and works on the report alone, so this test never starts the store.
        EXPECT_EQ(AppState::isDiagPasswordFailure(report), row.failure) << row.error << " ok=" << row.ok;
    }
}

TEST_F(StoreDiagnosticsTest, ATargetRunMovesThroughItsStagesAndStoresItsReport) {
    start();
    // Both the target and the password carry characters that must not reach the core: "123
    // 456-789" is dialled as 123456789 and " saved-pw " as "saved-pw". The port differs from the
    // 39481 that devices without one are dialled on.
    const auto device = plant({.id = "dev", .target = "123 456-789", .savedPassword = " saved-pw ", .port = 40100});
    // The second argument asks for an automatic start; with false the selection only fills the
    // input and works out whether a prompt is needed.
    rig.state->selectDeviceForDiagnostics(device, false);
    EXPECT_EQ(rig.state->diagPasswordInput(), " saved-pw ") << "the stored password, untrimmed";
    EXPECT_FALSE(rig.state->diagNeedsPasswordPrompt());
    // With the input emptied and no password passed to the start, the run has to fall back to the
    // device's saved password.
    rig.state->setDiagPasswordInput("");
    rig.state->startLinkDiagnostics(std::nullopt);

    // The stub records a call as its name, target, port and password, separated by spaces.
    EXPECT_THAT(StubCore::instance().callsOf("diagnose_target"), ElementsAre("diagnose_target 123456789 40100 saved-pw"));
    EXPECT_TRUE(rig.state->diagIsRunning());
    EXPECT_EQ(rig.state->diagTestingDeviceID(), "dev");
    // The store sets this stage and 0.15 itself when the run starts, before the core has reported
    // anything. The core's own handshake message then moves the value to 0.2.
    EXPECT_EQ(rig.state->diagStageKey(), "stage:handshake");
    EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), 0.15);
    EXPECT_TRUE(rig.state->diagIsRunningForSelected());

    struct Step {
        const char* text;
        double progress;
    };
    // Each known stage has a fixed progress value. An unknown text still becomes the stage key but
    // leaves the progress where it was, hence 0.82 twice.
    const Step steps[] = {{"stage:handshake", 0.2}, {"stage:path", 0.38},       {"stage:latency", 0.58},
                          {"stage:bandwidth", 0.82}, {"something else", 0.82}, {"stage:summary", 0.94}};
    for (const Step& step : steps) {
        progress(diagRuntime(), step.text);
        EXPECT_EQ(rig.state->diagStageKey(), step.text);
        EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), step.progress) << step.text;
    }
    // The result ends the run: the testing id is cleared, the progress goes to 1.0, and the report
    // and its check time are filed under the device id. No telemetry is filed, because a target
    // run has no session to take it from.
    result(diagRuntime(), {{"ok", true}, {"link_mode", "lan"}});
    EXPECT_FALSE(rig.state->diagIsRunning());
    EXPECT_EQ(rig.state->diagTestingDeviceID(), std::nullopt);
    EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), 1.0);
    EXPECT_EQ(rig.state->diagStageKey(), "stage:summary");
    ASSERT_EQ(rig.state->diagReportsByDeviceID().count("dev"), 1u);
    EXPECT_EQ(rig.state->diagReportsByDeviceID().at("dev").link_mode, "lan");
    EXPECT_EQ(rig.state->diagCheckedAtByDeviceID().count("dev"), 1u);
    EXPECT_EQ(rig.state->diagTelemetryByDeviceID().count("dev"), 0u);

    // A late stage of the finished run changes nothing.
    progress(diagRuntime(), "stage:path");
    EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), 1.0);
}

TEST_F(StoreDiagnosticsTest, StartsWithoutPasswordOrRefusedByTheCoreEndAtOnce) {
    // This entry can match by device id only, since its code and endpoint are empty.
    start(json::array({trusted("remote-t", "", "")}));
    const auto stranger = plant({.id = "stranger", .target = "10.0.0.3"});
    const auto friendly = plant({.id = "friend", .target = "10.0.0.4", .remoteDeviceID = "remote-t"});

    // Automatic start is requested, but without a password, trust or a session the selection only
    // raises the prompt. The explicit start that follows is held back in the same way.
    rig.state->selectDeviceForDiagnostics(stranger, true);
    EXPECT_TRUE(rig.state->diagNeedsPasswordPrompt());
    rig.state->startLinkDiagnostics(std::nullopt);
    EXPECT_TRUE(StubCore::instance().callsOf("diagnose_target").empty()) << "no password, no trust: nothing starts";
    EXPECT_FALSE(rig.state->diagIsRunning());

    // A trusted device is diagnosed with an empty password, here by selection with auto start.
    rig.state->selectDeviceForDiagnostics(friendly, true);
    // The expected text ends in a space because the password after the port is empty.
    EXPECT_THAT(StubCore::instance().callsOf("diagnose_target"), ElementsAre("diagnose_target 10.0.0.4 39481 "));
    EXPECT_TRUE(rig.state->diagIsRunning());

    // The core refuses the start (-6): the run ends at once and nothing is stored.
    StubCore::instance().script().diagnoseResult = -6;
    // The earlier run for the same device is still going here. The refused restart must not leave
    // that run's state behind, so the running flag and the testing id are both cleared.
    rig.state->startLinkDiagnostics(std::nullopt);
    EXPECT_FALSE(rig.state->diagIsRunning());
    EXPECT_EQ(rig.state->diagTestingDeviceID(), std::nullopt);
    EXPECT_TRUE(rig.state->diagReportsByDeviceID().empty());
}

TEST_F(StoreDiagnosticsTest, ASecondRunOrACancelDropsTheFirstRunsLateResults) {
    start();
    const auto device = plant({.id = "dev", .target = "10.0.0.5", .savedPassword = "pw-1"});
    // The saved password makes the prompt unnecessary, so this selection already starts the first
    // run.
    rig.state->selectDeviceForDiagnostics(device, true);
    // The first run's stage and result reach the main thread's queue, then a second run starts.
    std::thread([&] {
        // The progress() and result() helpers are not used here because they would run the main
        // thread's queue at once. Both callbacks have to stay queued until the second run has
        // begun.
        StubCore::instance().fireDiagProgress(diagRuntime(), "stage:bandwidth");
        StubCore::instance().fireDiagResult(diagRuntime(), R"({"ok":false,"error":"first"})");
    }).join();
    rig.state->startLinkDiagnostics(std::nullopt);
    // Only now does the store see the first run's stage and its failed report. Had either been
    // taken for the second run, the stage would read "stage:bandwidth" or the run would have ended
    // with a stored report.
    rig.mainThread.runPending();
    EXPECT_TRUE(rig.state->diagIsRunning()) << "the second run goes on";
    EXPECT_EQ(rig.state->diagStageKey(), "stage:handshake");
    EXPECT_TRUE(rig.state->diagReportsByDeviceID().empty());
    EXPECT_EQ(StubCore::instance().callsOf("diagnose_target").size(), 2u);

    // A result that arrives after a cancel is not stored either.
    std::thread([&] { StubCore::instance().fireDiagResult(diagRuntime(), R"({"ok":true})"); }).join();
    // The result is already queued when the cancel comes, so it must be dropped when the queue
    // runs. A cancelled run goes back to an empty stage and progress 0, unlike a finished one,
    // which stays at 1.0.
    rig.state->cancelLinkDiagnostics();
    rig.mainThread.runPending();
    EXPECT_TRUE(rig.state->diagReportsByDeviceID().empty());
    EXPECT_EQ(rig.state->diagStageKey(), "");
    EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), 0);
    EXPECT_FALSE(rig.state->diagIsRunning());
}

// A typed password is kept once the host did not refuse it; a refusal asks again.
TEST_F(StoreDiagnosticsTest, ATypedPasswordIsSavedOnlyWhenTheHostDidNotRefuseIt) {
    struct Row {
        const char* name;
        json report;
        bool remember;
        std::string savedAfter;
        bool promptAfter;
    };
    // The saved password starts as "old-pw" in each row. It is replaced only if the report is no
    // password refusal and remembering is on, so a failed ping still saves "typed-pw". Only the
    // refusal brings the prompt back.
    const Row rows[] = {
        {"the host took it", {{"ok", true}}, true, "typed-pw", false},
        {"a ping failure is no password failure", {{"ok", false}, {"error", "ping timeout"}}, true, "typed-pw", false},
        {"refused", {{"ok", false}, {"error", "设备代码不存在或访问密码错误"}}, true, "old-pw", true},
        {"remember off", {{"ok", true}}, false, "old-pw", false},
    };
    for (const Row& row : rows) {
        // Each row needs its own store: it expects exactly one recorded start and a device that
        // still has "old-pw", neither of which would hold after an earlier row.
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        rowRig.neighbours.deviceBook.plant(
            {.id = "dev", .alias = "Desk", .target = "10.0.0.5", .savedPassword = "old-pw", .isFavorite = true});
        rowRig.state->selectDeviceForDiagnostics(*rowRig.neighbours.deviceBook.device("dev"), false);
        rowRig.state->setDiagRememberPassword(row.remember);
        // The typed text has blanks and a line break around it; the trimmed form is what gets
        // dialled and later saved.
        rowRig.state->startLinkDiagnostics(std::string("  typed-pw \n"));
        EXPECT_THAT(StubCore::instance().callsOf("diagnose_target"), ElementsAre("diagnose_target 10.0.0.5 39481 typed-pw"))
            << row.name;
        EXPECT_EQ(rowRig.neighbours.deviceBook.device("dev")->savedPassword, "old-pw")
            << row.name << ": nothing is saved before the host answered";
        const std::string text = row.report.dump();
        // The fixture's result() would run the queue of the wrong rig, so the row delivers its
        // report on its own runtime and runs its own main thread.
        std::thread([&] {
            StubCore::instance().fireDiagResult(rowRig.state->diagBridge().runtime(), text.c_str());
        }).join();
        rowRig.mainThread.runPending();
        const auto device = rowRig.neighbours.deviceBook.device("dev");
        EXPECT_EQ(device->savedPassword, row.savedAfter) << row.name;
        // Saving the password must leave the device's other fields alone; the favourite flag
        // stands in for them.
        EXPECT_TRUE(device->isFavorite) << row.name;
        EXPECT_EQ(rowRig.state->diagNeedsPasswordPrompt(), row.promptAfter) << row.name;
        EXPECT_EQ(rowRig.state->diagReportsByDeviceID().count("dev"), 1u) << row.name << ": stored either way";
    }
}

// The field the selection filled with the saved password is the user's only once edited: a password
// changed in the editor afterwards is the one dialled, and nothing stale is written back over it.
TEST_F(StoreDiagnosticsTest, ThePrefilledPasswordYieldsToALaterEditOfTheSavedOne) {
    start();
    plant({.id = "dev", .alias = "Desk", .target = "10.0.0.5", .savedPassword = "old-pw"});
    rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device("dev"), false);
    // The rest of the test rests on the field having been filled by the selection and not by the
    // user, so it stops here if that is not so.
    ASSERT_EQ(rig.state->diagPasswordInput(), "old-pw");
    rig.state->startLinkDiagnostics(std::nullopt);
    // Ends the first run successfully while the field is untouched. This success must not mark
    // "old-pw" as typed, or it would be written over the later edit.
    result(diagRuntime(), {{"ok", true}});

    // The user changes the password in the device editor, then runs the check again.
    rig.neighbours.deviceBook.addOrUpdateDevice(
        {.id = "dev", .alias = "Desk", .target = "10.0.0.5", .savedPassword = "new-pw"});
    EXPECT_EQ(rig.state->diagPasswordInput(), "new-pw") << "an untouched field follows the saved password";
    // Started without a password, the run has to use the edited "new-pw". The next start replaces
    // this run before it has an answer, so a single result is enough for both.
    rig.state->startLinkDiagnostics(std::nullopt);
    // The password card's Return and button pass the field's text.
    rig.state->startLinkDiagnostics(rig.state->diagPasswordInput());
    result(diagRuntime(), {{"ok", true}});
    EXPECT_THAT(StubCore::instance().callsOf("diagnose_target"),
                ElementsAre("diagnose_target 10.0.0.5 39481 old-pw", "diagnose_target 10.0.0.5 39481 new-pw",
                            "diagnose_target 10.0.0.5 39481 new-pw"));
    EXPECT_EQ(rig.neighbours.deviceBook.device("dev")->savedPassword, "new-pw");

    // Once the user edits the field it is typed: it is dialled, kept, and no longer re-filled.
    rig.state->setDiagPasswordInput("typed-pw");
    rig.neighbours.deviceBook.addOrUpdateDevice(
        {.id = "dev", .alias = "Desk", .target = "10.0.0.5", .savedPassword = "other-pw"});
    EXPECT_EQ(rig.state->diagPasswordInput(), "typed-pw");
    rig.state->startLinkDiagnostics(std::nullopt);
    result(diagRuntime(), {{"ok", true}});
    EXPECT_EQ(StubCore::instance().callsOf("diagnose_target").back(), "diagnose_target 10.0.0.5 39481 typed-pw");
    // Remembering was never switched on in this test, so this also shows that it is on by default.
    EXPECT_EQ(rig.neighbours.deviceBook.device("dev")->savedPassword, "typed-pw");
}

TEST_F(StoreDiagnosticsTest, ARefusalPromptsOnlyWhileTheDeviceIsSelectedAndAgainOnItsNextSelection) {
    start();
    const auto a = plant({.id = "a", .target = "10.0.0.5", .savedPassword = "pw-a"});
    const auto b = plant({.id = "b", .target = "10.0.0.6", .savedPassword = "pw-b"});
    // Starts a run for "a" with its saved password. Selecting "b" next does not stop that run, so
    // the refusal below belongs to "a" although "b" is on show.
    rig.state->selectDeviceForDiagnostics(a, true);
    rig.state->selectDeviceForDiagnostics(b, false);
    result(diagRuntime(), {{"ok", false}, {"error", "访问密码错误"}});
    EXPECT_FALSE(rig.state->diagNeedsPasswordPrompt()) << "another device is selected";
    // Selecting "a" again raises the prompt from its stored report; no new run is needed for that.
    rig.state->selectDeviceForDiagnostics(a, false);
    EXPECT_TRUE(rig.state->diagNeedsPasswordPrompt()) << "its last check failed on the password";
    // With a live session the last failure does not matter.
    rig.addSession("a", {Kind::connected, ""});
    rig.state->selectDeviceForDiagnostics(a, false);
    EXPECT_FALSE(rig.state->diagNeedsPasswordPrompt());
}

TEST_F(StoreDiagnosticsTest, ALiveSessionIsDiagnosedOverItsOwnRuntimeWithItsTelemetry) {
    start();
    const auto device = plant({.id = "live", .target = "10.0.0.5"});
    const auto session = rig.addSession("live", {Kind::connected, ""});
    VideoStreamTelemetry atStart;
    atStart.codecName = "h264";
    atStart.bitrateMbps = 12.5;
    atStart.isLastKeyframe = true;
    atStart.skippedBurstFrames = 3;
    // The fraction .125 is exact in binary, so the value can survive the trip through JSON text
    // and still compare equal below.
    atStart.updatedAt = 787654321.125;
    session->setPrimaryVideoTelemetry(atStart);
    rig.state->selectDeviceForDiagnostics(device, false);
    // With a connected session the run goes over the session's runtime and needs no password; the
    // one passed here must not lead to a target call.
    rig.state->startLinkDiagnostics(std::string("ignored"));

    EXPECT_EQ(StubCore::instance().callsOf("diagnose_active_session").size(), 1u);
    EXPECT_TRUE(StubCore::instance().callsOf("diagnose_target").empty());
    // A live run has its connection already, so it begins at the latency stage with 0.35 rather
    // than at the handshake with 0.15. Later stage messages use the same values as a target run,
    // such as 0.38 for the path.
    EXPECT_EQ(rig.state->diagStageKey(), "stage:latency");
    EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), 0.35);
    progress(session->bridge()->runtime(), "stage:path");
    EXPECT_DOUBLE_EQ(rig.state->diagProgressValue(), 0.38);

    // The telemetry of the moment, else the snapshot from the start.
    session->setPrimaryVideoTelemetry(std::nullopt);
    result(session->bridge()->runtime(), {{"ok", true}, {"is_live_session", true}});
    ASSERT_EQ(rig.state->diagTelemetryByDeviceID().count("live"), 1u);
    EXPECT_EQ(rig.state->diagTelemetryByDeviceID().at("live").codecName, "h264");
    // The dump holds the client's own encoding of it.
    EXPECT_EQ(videoStreamTelemetryFromJson(rig.fields()["diagTelemetryByDeviceID"]["live"].dump()),
              rig.state->diagTelemetryByDeviceID().at("live"));

    // A cancel during a live run stops the diagnosis on both runtimes.
    rig.state->startLinkDiagnostics(std::nullopt);
    // Earlier starts may have cancelled something too, so only the difference counts: one call for
    // the diagnosis runtime and one for the session's.
    const std::size_t before = StubCore::instance().callsOf("cancel_diagnosis").size();
    rig.state->cancelLinkDiagnostics();
    EXPECT_EQ(StubCore::instance().callsOf("cancel_diagnosis").size(), before + 2);

    // The session's core refuses: the run ends at once.
    StubCore::instance().script().diagnoseResult = -3;
    rig.state->startLinkDiagnostics(std::nullopt);
    EXPECT_FALSE(rig.state->diagIsRunning());
}

TEST_F(StoreDiagnosticsTest, PresetsNameTheirModeAndSayWhenTheyApply) {
    struct Row {
        StreamQualityMode mode;
        std::optional<Kind> session;
        const char* feedback;
    };
    // Only a connected session makes the preset take effect at once; a connecting one and none at
    // all both give the "applies on connect" text. The mode low shares the "Auto Balanced" name
    // with auto_, yet the call checked at the end still carries its own number.
    const Row rows[] = {
        {StreamQualityMode::high, Kind::connected, "Switched live stream to \"High Clarity\" — active immediately"},
        {StreamQualityMode::smooth, Kind::connecting, "Saved \"Smooth Anti-Lag\" preset for this device — applies on connect"},
        {StreamQualityMode::auto_, std::nullopt, "Saved \"Auto Balanced\" preset for this device — applies on connect"},
        {StreamQualityMode::low, Kind::connected, "Switched live stream to \"Auto Balanced\" — active immediately"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        rowRig.neighbours.deviceBook.plant({.id = "dev", .target = "10.0.0.5"});
        if (row.session) rowRig.addSession("dev", {*row.session, ""});
        // Starting and planting may have logged calls, so the log is cleared to make the empty
        // check cover this one call. It is cleared again after the selection for the same reason.
        rowRig.neighbours.log.clear();
        rowRig.state->applyDiagQualityOptimization(row.mode, true);
        EXPECT_TRUE(rowRig.neighbours.log.texts().empty()) << "nothing selected: nothing happens";
        EXPECT_EQ(rowRig.state->diagOptimizationFeedback(), "");
        rowRig.state->selectDeviceForDiagnostics(*rowRig.neighbours.deviceBook.device("dev"), false);
        rowRig.neighbours.log.clear();
        rowRig.state->applyDiagQualityOptimization(row.mode, true);
        EXPECT_EQ(rowRig.state->diagOptimizationFeedback(), row.feedback);
        EXPECT_EQ(rowRig.state->statusLog(), row.feedback);
        // The mode is applied through a session object even when the device had none, so one is
        // created and kept in the store's map without being connected.
        ASSERT_EQ(rowRig.state->sessions().count("dev"), 1u) << "a device without session gets an idle one";
        // Contains is used because creating a session may log further lines around this one.
        EXPECT_THAT(rowRig.neighbours.log.texts(),
                    ::testing::Contains("RemotePeerSession[dev].applyStreamQuality(" +
                                        std::to_string(static_cast<int>(row.mode)) + ",true)"));
    }
}

}  // namespace
}  // namespace quorvi::app::testing
