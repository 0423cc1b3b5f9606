// The central store's start: the updater and the feed wired at construction, the permissions
// read from the system, the background services on the panel's first showing, the online probe of
// the saved devices and its answers, and the copy actions of the host card.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <thread>

namespace quorvi::app::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StoreStartupTest : public ::testing::Test {
protected:
    // Built before the rig and destroyed after it, so the status texts compared literally below
    // are English for the store's whole life.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;

    std::vector<std::string> callsOf(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& call : rig.neighbours.log.texts())
            if (call.starts_with(prefix)) out.push_back(call);
        return out;
    }
    std::size_t coreCalls(const char* function) { return StubCore::instance().callsOf(function).size(); }
};

// A snapshot with the connection string and trust list given.
std::string snapshotWithTicket(const std::string& ticket, const json& trustedPeers = json::array()) {
    // The stored WAN settings travel in each such snapshot; reading it is what gives the store its
    // coordination address in the showing test below.
    return identityJson(trustedPeers, kStoredWan, ticket);
}

TEST_F(StoreStartupTest, TheUpdaterAndTheFeedAskTheStoreForTheCoordinationService) {
    ASSERT_TRUE(rig.start());
    // Set after the start, with blanks and a line break around it: the providers must look up the
    // value when they are called, and hand it out trimmed.
    rig.state->setWanCoordURL("  https://coord.example \n");
    // Calling an empty std::function throws, so the wiring is asserted before the providers are
    // used.
    ASSERT_TRUE(rig.neighbours.updater.coordURLProvider);
    ASSERT_TRUE(rig.neighbours.communityFeed.coordURLProvider);
    EXPECT_EQ(rig.neighbours.updater.coordURLProvider(), "https://coord.example");
    EXPECT_EQ(rig.neighbours.communityFeed.coordURLProvider(), "https://coord.example");

    rig.neighbours.updater.onLog("Checking for updates");
    EXPECT_EQ(rig.state->statusLog(), "Checking for updates");

    // Before it installs a release, the updater has the store shut down as for a relaunch.
    rig.neighbours.log.clear();
    // Only the ends of the sequence are fixed: the update sheet closes first and the dock proxies
    // end last. The steps between them may change order without failing the test.
    rig.neighbours.updater.onPrepareForRelaunch();
    EXPECT_EQ(rig.neighbours.log.texts().front(), "AppUpdater.showingUpdateSheet(false)");
    EXPECT_EQ(rig.neighbours.log.texts().back(), "DockProxyManager.terminateAll()");
    // The stop is sent even though this test did not start hosting.
    EXPECT_EQ(coreCalls("stop_host"), 1u);
}

TEST_F(StoreStartupTest, PermissionsAreReadFromTheSystem) {
    struct Row {
        const char* name;
        bool accessibility;
        bool preflight;
        bool probe;
        // Planted through the setter after the start, so it does not add to the probe count.
        bool directBefore;  // an earlier probe succeeded
        // True when the pre-flight passes or an earlier probe succeeded. In the fourth row the
        // pre-flight is false and the earlier result true, so it stays true although the new probe
        // fails.
        bool screen;
        bool direct;
        // A probe runs only when there is a reason to expect capture: a passing pre-flight or an
        // earlier success. The first row has neither, so it expects 0.
        int probes;
    };
    const Row rows[] = {
        {"nothing granted", false, false, false, false, false, false, 0},
        {"everything granted", true, true, true, false, true, true, 1},
        {"pre-flight passes, probe fails", true, true, false, false, true, false, 1},
        // A failed pre-flight after a successful probe keeps screen capture until a probe fails.
        {"pre-flight fails after a successful probe; the next probe fails", false, false, false, true, true, false, 1},
        {"pre-flight fails after a successful probe; the probe succeeds", false, false, true, true, true, true, 1},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        // The answers must be in place before the start, because construction already reads them.
        rowRig.permissions.accessibility = row.accessibility;
        rowRig.permissions.preflight = row.preflight;
        ASSERT_TRUE(rowRig.start());
        // Construction reads the two checks, without probing.
        EXPECT_EQ(rowRig.state->hasAccessibilityPermission(), row.accessibility) << row.name;
        EXPECT_EQ(rowRig.state->hasScreenRecordingPermission(), row.preflight) << row.name;
        EXPECT_EQ(rowRig.permissions.probes, 0) << row.name;
        // Stands for the outcome of an earlier probe. It matters in the last two rows, where it
        // alone causes the refresh to probe despite the failed pre-flight.
        rowRig.state->setHasDirectCapturePermission(row.directBefore);
        rowRig.permissions.probeSucceeds = row.probe;

        rowRig.state->refreshPermission();
        // Runs what the refresh queued for the main thread; the manual executor does nothing until
        // told to, so the checks below wait for this.
        rowRig.mainThread.runPending();
        EXPECT_EQ(rowRig.state->hasAccessibilityPermission(), row.accessibility) << row.name;
        EXPECT_EQ(rowRig.state->hasScreenRecordingPermission(), row.screen) << row.name;
        EXPECT_EQ(rowRig.state->hasDirectCapturePermission(), row.direct) << row.name;
        EXPECT_EQ(rowRig.permissions.probes, row.probes) << row.name;
    }
}

TEST_F(StoreStartupTest, EveryShowingRereadsPermissionsAndTheFirstStartsTheServicesOnce) {
    // Without a saved device no online probe would be sent, and the order check below would have
    // nothing to find.
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "dev-1", .target = "10.0.0.9"});
    StubCore::instance().script().identityJson = snapshotWithTicket("");
    ASSERT_TRUE(rig.start());
    rig.neighbours.log.clear();
    for (int showing = 0; showing < 3; ++showing) {
        // Granted, refused, granted: the value changes at each showing, so a result kept from the
        // one before would be noticed.
        rig.permissions.accessibility = showing % 2 == 0;
        rig.state->handleMainPanelAppear();
        EXPECT_EQ(rig.state->hasAccessibilityPermission(), showing % 2 == 0) << showing;
    }
    // Exactly one entry after three showings, which is what proves that the services start once.
    EXPECT_THAT(callsOf("AppUpdater"), ElementsAre("AppUpdater.startScheduledChecks()"));
    EXPECT_THAT(callsOf("CommunityFeedManager"), ElementsAre("CommunityFeedManager.startScheduledRefresh()"));
    // Discovery: the identity (with the WAN fields) first, then browsing, then the first probe.
    const auto calls = StubCore::instance().calls();
    // The index of the first matching call, or the number of calls when there is none. An absent
    // probe would therefore still pass as "after discovery", which is why the counts are checked
    // as well.
    const auto position = [&](const std::string& function) {
        return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(function); }) -
               calls.begin();
    };
    EXPECT_LT(position("get_identity_json"), position("start_discovery"));
    EXPECT_LT(position("start_discovery"), position("probe_devices_online"));
    EXPECT_EQ(coreCalls("start_discovery"), 1u);
    EXPECT_EQ(coreCalls("probe_devices_online"), 1u);
    // The address comes from the scripted identity, showing that its WAN fields were taken over.
    EXPECT_EQ(rig.state->wanCoordURL(), "https://coord.test");
}

TEST_F(StoreStartupTest, ThePresenceTimerProbesEverySixtiethTickWhileTheUserCanSeeTheApplication) {
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "dev-1", .target = "10.0.0.9"});
    StubCore::instance().script().identityJson = snapshotWithTicket("");
    ASSERT_TRUE(rig.start());
    rig.state->handleMainPanelAppear();
    // The first showing already probes once, so the timer's probes are measured from here.
    const std::size_t first = coreCalls("probe_devices_online");
    ASSERT_EQ(first, 1u);

    rig.userCanSee = false;
    // Ticks are counted while the application is hidden, but the probe due at the 60th is dropped.
    rig.timers.advance(AppState::kPresenceInterval * 60);
    EXPECT_EQ(rig.state->presenceTickCounter(), 60);
    EXPECT_EQ(coreCalls("probe_devices_online"), first);  // hidden: skipped

    rig.userCanSee = true;
    // Brings the counter to 119. Becoming visible does not make up for the skipped probe; the next
    // one is due at 120, the second multiple of 60.
    rig.timers.advance(AppState::kPresenceInterval * 59);
    EXPECT_EQ(coreCalls("probe_devices_online"), first);  // not the 60th tick yet
    rig.timers.advance(AppState::kPresenceInterval);
    EXPECT_EQ(rig.state->presenceTickCounter(), 120);
    EXPECT_EQ(coreCalls("probe_devices_online"), first + 1);
}

TEST_F(StoreStartupTest, TheIdentityFollowsTheCoreOnEveryTickOnlyWhileHosting) {
    StubCore::instance().script().identityJson = snapshotWithTicket("");
    ASSERT_TRUE(rig.start());
    rig.state->handleMainPanelAppear();
    // The showing itself reads the identity, so the ticks are compared with the count after it.
    const std::size_t atStart = coreCalls("get_identity_json");
    rig.timers.advance(AppState::kPresenceInterval * 3);
    EXPECT_EQ(coreCalls("get_identity_json"), atStart);

    // Sets only the store's flag, with no host started in the core; the flag is what the tick
    // looks at.
    rig.state->setIsHostRunning(true);
    StubCore::instance().script().identityJson = snapshotWithTicket("quorvi://ticket");
    rig.timers.advance(AppState::kPresenceInterval * 2);
    // One reading for each of the two ticks, where the three ticks before hosting added none.
    EXPECT_EQ(coreCalls("get_identity_json"), atStart + 2);
    EXPECT_EQ(rig.state->myHostTicket(), "quorvi://ticket");
}

TEST_F(StoreStartupTest, TheOnlineProbeAsksForEverySavedDeviceAndItsAnswerReachesTheBook) {
    ASSERT_TRUE(rig.start());
    rig.state->probeAllSavedDevicesNow();
    EXPECT_EQ(coreCalls("probe_devices_online"), 0u);  // no saved device: nothing sent

    // Matched by its remote device id, R1. The target is written with blanks and dashes and must
    // be sent as bare digits, 123456789.
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{
        .id = "by-id", .target = " 123-456-789 ", .savedPassword = "1111", .remoteDeviceID = "R1"});
    // Has no remote device id, so only its code can lead to a trusted peer.
    rig.neighbours.deviceBook.plant(
        ManagedRemoteDevice{.id = "by-code", .target = "10.0.0.7", .deviceCode = "987654321"});
    // Matches no trusted peer; it is still asked about, with an empty endpoint id.
    rig.neighbours.deviceBook.plant(ManagedRemoteDevice{.id = "unknown", .target = "host.lan"});
    // Its code, 111111111, belongs to no saved device, so EP1 can be found only through R1.
    json peerById = {{"device_id", "R1"},  {"device_name", "a"},       {"cert_fingerprint", "f"},
                     {"endpoint_id", "EP1"}, {"device_code", "111111111"}, {"last_relay_url", ""},
                     {"last_ticket", ""},  {"last_connected_ms", 2}};
    json peerByCode = peerById;
    // No saved device carries R2, so EP2 can be found only through the code.
    peerByCode["device_id"] = "R2";
    peerByCode["endpoint_id"] = "EP2";
    peerByCode["device_code"] = "987654321";
    StubCore::instance().script().identityJson = snapshotWithTicket("", json::array({peerById, peerByCode}));
    // The endpoint ids come from the store's own trust list, so the new script must be read before
    // the probe is built.
    rig.state->refreshIdentitySnapshot(false);

    rig.state->probeAllSavedDevicesNow();
    const auto sent = StubCore::instance().callsOf("probe_devices_online");
    // One call carries all three devices.
    ASSERT_EQ(sent.size(), 1u);
    // The recorded call is text with the array inside it, so the JSON is cut out from the first
    // bracket on.
    const json queries = json::parse(sent[0].substr(sent[0].find('[')));
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0], (json{{"id", "by-id"}, {"target", "123456789"}, {"pin", "1111"}, {"endpoint_id", "EP1"}}));
    EXPECT_EQ(queries[1]["endpoint_id"], "EP2");
    EXPECT_EQ(queries[2]["endpoint_id"], "");

    // The answer comes on a core thread and reaches the book on the main thread.
    std::thread core([&] {
        StubCore::instance().fireProbe(
            rig.state->probeBridge().runtime(),
            R"([{"id":"by-id","online":true,"via":"lan","remote_name":"a"},)"
            R"({"id":"by-code","online":false,"via":"offline","remote_name":""}])");
    });
    // After the join the answer has surely been delivered, so the empty log below means it is
    // waiting for the main thread and is not merely late.
    core.join();
    EXPECT_TRUE(callsOf("DeviceBookStore.applyProbeResults").empty());
    rig.mainThread.runPending();
    EXPECT_THAT(callsOf("DeviceBookStore.applyProbeResults"),
                ElementsAre("DeviceBookStore.applyProbeResults([by-id=lan,by-code=offline])"));
    // Only "by-id" was reported online; "by-code" is offline and "unknown" was not in the answer.
    EXPECT_EQ(rig.state->onlineDeviceCount(), 1);
}

TEST_F(StoreStartupTest, CopyActionsPutOneTextOnTheClipboard) {
    struct Row {
        const char* name;
        // A pointer to the action, so that one loop body can check all the copies alike.
        void (AppState::*action)();
        std::string ticket;
        std::optional<std::string> clipboard;  // none: untouched
        std::string status;
    };
    const Row rows[] = {
        {"device code", &AppState::copyMyDeviceCode, "", "123 456 789", "Copied device code: 123 456 789"},
        {"invitation", &AppState::copyInvitationBundle, "",
         "[Quorvi Remote Access]\nDevice Code: 123 456 789\nAccess Password: 004711",
         "Copied device code & password to clipboard"},
        {"connection string", &AppState::copyMyHostTicket, "quorvi://abc", "quorvi://abc",
         "Copied quorvi:// direct link"},
        {"no connection string yet", &AppState::copyMyHostTicket, "", std::nullopt,
         "Start Host Mode and wait 2 seconds to generate a direct link"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        // Must be set before the start, which is when the rig hands the draw to the store. The
        // number 4711 is shown padded to six digits, 004711, which also gives the log check below
        // a fixed text to look for.
        rowRig.pinDraw = 4711;
        ASSERT_TRUE(rowRig.start());
        StubCore::instance().script().identityJson = snapshotWithTicket(row.ticket);
        // Replaces the placeholder code with the one from the script; until then the code and
        // invitation copies are refused.
        rowRig.state->refreshIdentitySnapshot(false);
        rowRig.neighbours.log.clear();
        ((*rowRig.state).*row.action)();
        EXPECT_EQ(rowRig.pasteboard.text, row.clipboard) << row.name;
        EXPECT_EQ(rowRig.pasteboard.writes, row.clipboard ? 1 : 0) << row.name;
        // Our own write is not sent to peers.
        const auto calls = rowRig.neighbours.log.texts();
        // Counted instead of matched as the whole log, so other neighbour calls made by a copy do
        // not matter. The refused copy must not ask for it, as there is no write of ours to
        // ignore.
        const auto ignored =
            std::count(calls.begin(), calls.end(), "ClipboardSyncManager.ignoreCurrentPasteboardChange([])");
        EXPECT_EQ(ignored, row.clipboard ? 1 : 0) << row.name;
        EXPECT_EQ(rowRig.state->statusLog(), row.status) << row.name;
        // The password never reaches the log.
        EXPECT_THAT(rowRig.logText(), ::testing::Not(HasSubstr("004711"))) << row.name;
    }
}

// Before the core gave the identity the code is the placeholder: neither copy puts it (or the
// password beside it) on the clipboard.
TEST_F(StoreStartupTest, NeitherCopyTakesThePlaceholderCode) {
    ASSERT_TRUE(rig.start());
    // The identity has not been refreshed since the start, so the placeholder is still shown.
    ASSERT_EQ(rig.state->myFormattedDeviceCode(), "--- --- ---");
    for (void (AppState::*action)() : {&AppState::copyMyDeviceCode, &AppState::copyInvitationBundle}) {
        // Cleared for each action, so that the message left by the first cannot satisfy the check
        // of the second.
        rig.state->setStatusLog("");
        ((*rig.state).*action)();
        EXPECT_EQ(rig.pasteboard.writes, 0);
        EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.code_not_ready")));
    }
}

// The invitation carries the access password: clipboard managers are told it is a secret.
TEST_F(StoreStartupTest, TheInvitationIsMarkedSecretTheCodeAlone) {
    ASSERT_TRUE(rig.start());
    StubCore::instance().script().identityJson = snapshotWithTicket("");
    rig.state->refreshIdentitySnapshot(false);
    rig.state->copyInvitationBundle();
    // The rig sets no fixed draw here, so the password is read from the store instead of being
    // written out.
    const platform::PasteboardContents secret{
        {{"text/plain", L10n::f("invite.template", "123 456 789", rig.state->hostPIN())},
         {"x-kde-passwordManagerHint", "secret"}}};
    EXPECT_EQ(rig.pasteboard.current, secret);
    // Copied straight after the invitation on purpose: the new contents must replace the old ones
    // whole, or the secret hint would stay beside the plain code.
    rig.state->copyMyDeviceCode();
    const platform::PasteboardContents plain{{{"text/plain", "123 456 789"}}};
    EXPECT_EQ(rig.pasteboard.current, plain);
}

}  // namespace
}  // namespace quorvi::app::testing
