// The central store over real settings and log files: initial values, settings read at start and
// written on assignment, observers, the host password, the log mirror and the login item.
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace quorvi::app::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Tests plant whatever the store must find at start, such as settings or a fixed password draw,
// before start() or restart() builds it. They then act through the store's setters and read the
// effect from outside: the field dump, settings.json, the credential items, the log text, and the
// calls recorded by the neighbours and by StubCore. The neighbours' log belongs to one rig, while
// StubCore is a single shared instance. Table tests that need a fresh store for each row build a
// local StoreRig inside the loop and leave the fixture's own rig unstarted.
class AppStateTest : public ::testing::Test {
protected:
    // Declared before rig, so English is in force before the rig is built and until after it is
    // destroyed. The status texts expected below depend on that.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;

    // Counts calls whose whole recorded text equals the argument, so "targetFPS(45)" without its
    // manager's name would count as 0. The cast is there because std::count returns a signed type
    // and the tests compare with unsigned literals.
    std::size_t countOf(const std::string& text) {
        const auto calls = rig.neighbours.log.texts();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), text));
    }
};

TEST_F(AppStateTest, EveryPublishedFieldStartsAtItsInitialValue) {
    ASSERT_TRUE(rig.start());
    const json fields = rig.fields();
    const json expected = json::object({
        {"sessions", json::object()}, {"activeSessionOrder", json::array()},
        {"selectedSessionID", nullptr}, {"selectedTab", "remote"}, {"statusLog", "Ready"}, {"selectedLogLevel", 0},
        {"isHostRunning", false}, {"activeStreamCount", 0}, {"hostPort", 39481}, {"isHostPasswordRevealed", false},
        {"isQuickPasswordRevealed", false}, {"silentClickMode", true}, {"hoverCursorSync", true},
        {"preventDisplaySleep", true}, {"dynamicResolutionBoost", true}, {"targetFPS", 45},
        {"defaultQualityMode", 0}, {"showDebugHUD", false}, {"clipboardSyncEnabled", true},
        {"notificationSyncEnabled", true}, {"remoteAudioEnabled", true}, {"muteHostAudioDuringRemote", true},
        {"captureScheme", "main"}, {"hasActiveHostClient", false}, {"isHostSessionPhysicalLan", false},
        {"isVirtualDisplayFallbackForWan", false}, {"hasAccessibilityPermission", false},
        {"hasScreenRecordingPermission", false}, {"hasDirectCapturePermission", false},
        {"showingAntiFraudSheet", false}, {"suppressAntiFraudWarning", false}, {"launchAtLogin", false},
        {"launchAtLoginRequiresApproval", false}, {"autoStartHostOnLaunch", false},
        {"showingPermissionGuideSheet", false}, {"pendingStartHostAfterPermission", false},
        {"permissionCheckFeedback", ""}, {"diagSelectedDeviceID", nullptr}, {"diagRememberPassword", true},
        {"diagNeedsPasswordPrompt", false}, {"diagIsRunning", false}, {"diagTestingDeviceID", nullptr},
        {"diagStageKey", ""}, {"diagProgressValue", 0.0}, {"diagReportsByDeviceID", json::object()},
        {"diagTelemetryByDeviceID", json::object()}, {"diagCheckedAtByDeviceID", json::object()},
        {"diagOptimizationFeedback", ""},
        {"discoveredPeers", json::array()}, {"quickConnectTarget", ""}, {"myFormattedDeviceCode", "--- --- ---"},
        {"myRawDeviceCode", ""}, {"myHostTicket", ""}, {"coordStatusText", "Host service not running"},
        {"trustedPeers", json::array()}, {"wanCoordURL", "http://127.0.0.1:1"},
        {"wanRelayURL", "http://127.0.0.1:1"}, {"wanEnablePublicFallback", true}, {"wanAllowInsecureTLS", false},
        {"hostLinkBadge", ""},
    });
    // The loop walks the expected table, not the dump, so a newly published field is checked only
    // once it has a row above.
    for (const auto& item : expected.items()) {
        // The dump is const, and operator[] on a const json object must not be given a missing
        // key. The ASSERT ends the test before that lookup can happen.
        ASSERT_TRUE(fields.contains(item.key())) << item.key();
        EXPECT_EQ(fields[item.key()], item.value()) << item.key();
    }
    // Secrets only when asked for.
    for (const char* secret : {"hostPIN", "diagPasswordInput", "quickConnectPassword", "wanRelayAuthToken"}) {
        // The plain dump must leave these four out altogether, not merely blank them. The second
        // check shows that the names are real fields, so a misspelt name could not pass the first
        // check unnoticed.
        EXPECT_FALSE(fields.contains(secret)) << secret;
        EXPECT_TRUE(rig.fields(true).contains(secret)) << secret;
    }
    // These two client requests are read through their getters because the table above does not
    // cover them. An empty optional means that no client has asked for anything about muting yet,
    // which differs from a request for false.
    EXPECT_FALSE(rig.state->clientRequestedMuteHost().has_value());
    EXPECT_TRUE(rig.state->clientRequestedAudioEnabled());
}

TEST_F(AppStateTest, ManagersReceiveTheSettingsOnceAtConstruction) {
    ASSERT_TRUE(rig.start());
    // ElementsAre fixes the order and the number of calls as well as their texts, so a setting
    // pushed twice or a new call at construction fails here. The arguments are the initial values
    // of the previous test, for example 45 for the frame rate.
    EXPECT_THAT(rig.neighbours.log.texts(),
                ElementsAre("AppUpdater.coordURLProvider", "AppUpdater.onLog", "AppUpdater.onPrepareForRelaunch",
                            "CommunityFeedManager.coordURLProvider", "HostAudioStreamer.updatePreferences(true,true)",
                            "MultiWindowCaptureManager.virtualDisplayManager(set)",
                            "MultiWindowCaptureManager.useVirtualDisplayMode(false)",
                            "MultiWindowCaptureManager.dynamicResolutionEnabled(true)",
                            "MultiWindowCaptureManager.targetFPS(45)", "InputInjector.silentMode(true)",
                            "InputInjector.hoverCursorSync(true)", "ClipboardSyncManager.isEnabled(true)",
                            "NotificationBadgeMonitor.setEnabled(true)", "ClientNotificationManager.isEnabled(true)"));
    // Follows from preventDisplaySleep starting as true: the store has to act on the initial value
    // itself, without waiting for an assignment.
    EXPECT_TRUE(rig.sleepPreventer.isActive());
    EXPECT_EQ(StubCore::instance().callsOf("runtime_create").size(), 3u);
}

// Each setting assigned through the store lands typed in settings.json and is read back by the
// next launch.
TEST_F(AppStateTest, SettingsAreWrittenTypedAndKeptOnRestart) {
    struct Row {
        const char* field;
        json value;
        // The stored key is not always the field's name: remoteAudioEnabled is kept under
        // remoteAudioSync, and quickConnectTarget under lastHostIP. Changing a key would make a
        // value that is already saved go unread at the next launch.
        const char* key;
        json stored;
    };
    // Each value differs from the field's initial value, so a setting that was not written or not
    // read back would return as its default and fail after the restart. A new row has to keep to
    // this.
    const Row rows[] = {
        {"silentClickMode", false, "quorvi.host.silentClickMode", false},
        {"hoverCursorSync", false, "quorvi.host.hoverCursorSync", false},
        {"preventDisplaySleep", false, "quorvi.host.preventDisplaySleep", false},
        {"dynamicResolutionBoost", false, "quorvi.host.dynamicResolutionBoost", false},
        {"targetFPS", 60, "quorvi.host.targetFPS", 60},
        {"remoteAudioEnabled", false, "quorvi.host.remoteAudioSync", false},
        {"muteHostAudioDuringRemote", false, "quorvi.host.muteHostAudio", false},
        {"captureScheme", "virtual", "quorvi.host.captureScheme", "virtual"},
        {"suppressAntiFraudWarning", true, "quorvi.host.suppressAntiFraudWarning", true},
        {"autoStartHostOnLaunch", true, "quorvi.host.autoStartOnLaunch", true},
        {"defaultQualityMode", 3, "quorvi.client.defaultQualityMode", 3},
        {"showDebugHUD", true, "quorvi.client.showDebugHUD", true},
        {"quickConnectTarget", " 123-456 789 ", "quorvi.client.lastHostIP", "123456789"},
        {"clipboardSyncEnabled", false, "quorvi.shared.clipboardSync", false},
        {"notificationSyncEnabled", false, "quorvi.shared.notificationSync", false},
    };
    ASSERT_TRUE(rig.start());
    for (const Row& row : rows) {
        std::string error;
        // The setter takes JSON text, so dump() is needed to put quotes round strings: virtual is
        // passed as "virtual" with its quotation marks, while 60 and false pass bare.
        ASSERT_TRUE(rig.state->setFieldFromJson(row.field, row.value.dump(), &error)) << row.field << ": " << error;
    }
    const json file = rig.settingsFile();
    for (const Row& row : rows) {
        ASSERT_TRUE(file.contains(row.key)) << row.key;
        EXPECT_EQ(file[row.key], row.stored) << row.key;
        // Booleans as Booleans, integers as integers, texts as texts.
        EXPECT_EQ(file[row.key].is_boolean(), row.stored.is_boolean()) << row.key;
        // The equality above is not enough for numbers, since json compares 60 and 60.0 as equal.
        // This check is the one that catches an integer saved as a floating-point number.
        EXPECT_EQ(file[row.key].is_number_integer(), row.stored.is_number_integer()) << row.key;
        EXPECT_EQ(file[row.key].is_string(), row.stored.is_string()) << row.key;
    }
    rig.restart();
    const json fields = rig.fields();
    for (const Row& row : rows) {
        // The one field whose shown form differs from both the typed and the stored one. Typed "
        // 123-456 789 " is stored as the bare digits 123456789 and comes back grouped in threes as
        // "123 456 789".
        const json expected = std::string(row.field) == "quickConnectTarget" ? json("123 456 789") : row.value;
        EXPECT_EQ(fields[row.field], expected) << row.field;
    }
}

// Stored values of the wrong type or out of range start with the default.
TEST_F(AppStateTest, UnexpectedStoredValuesGiveTheDefaults) {
    struct Row {
        const char* key;
        SettingValue stored;
        const char* field;
        json expected;
    };
    // The explicit std::string and std::int64_t choose the stored type, which is what these rows
    // are about. The text "false" must give true, so texts are not parsed as Booleans, and the
    // integer 1 must not count as true. 50 is an integer but not an accepted frame rate, "Virtual"
    // fails on its capital letter, and 9 lies above the quality range.
    const Row rows[] = {
        {"quorvi.host.silentClickMode", std::string("true"), "silentClickMode", true},
        {"quorvi.host.hoverCursorSync", std::string("false"), "hoverCursorSync", true},
        {"quorvi.host.targetFPS", std::int64_t{50}, "targetFPS", 45},
        {"quorvi.host.captureScheme", std::string("Virtual"), "captureScheme", "main"},
        {"quorvi.client.defaultQualityMode", std::int64_t{9}, "defaultQualityMode", 0},
        {"quorvi.client.showDebugHUD", std::int64_t{1}, "showDebugHUD", false},
    };
    // The settings object exists before any store does, so the values can be planted without
    // start(). restart() then builds the store over them.
    for (const Row& row : rows) rig.settings->set(row.key, row.stored);
    rig.restart();
    const json fields = rig.fields();
    for (const Row& row : rows) EXPECT_EQ(fields[row.field], row.expected) << row.key;

    // The lower end of the quality range, where the table above tried the upper one.
    rig.settings->set("quorvi.client.defaultQualityMode", std::int64_t{-1});
    // The counter-check to the table: a value of the right type under the same key is honoured, so
    // the defaults above do not come from the key being ignored.
    rig.settings->set("quorvi.host.silentClickMode", false);
    rig.restart();
    EXPECT_EQ(rig.fields()["defaultQualityMode"], 0);
    EXPECT_EQ(rig.fields()["silentClickMode"], false);
}

TEST_F(AppStateTest, AssigningTheSameFrameRateTwicePushesItTwice) {
    ASSERT_TRUE(rig.start());
    // Construction already pushed targetFPS(45) once. Without clearing, the count below would be
    // 3.
    rig.neighbours.log.clear();
    // 45 is also the initial value, so neither call changes anything. The setter must push
    // regardless and must not return early on an equal value.
    rig.state->setTargetFPS(45);
    rig.state->setTargetFPS(45);
    EXPECT_EQ(countOf("MultiWindowCaptureManager.targetFPS(45)"), 2u);
    const auto diag = StubCore::instance().callsOf("update_host_diag_state");
    // Clearing the neighbours' log does not touch StubCore's record, so exactly two entries here
    // also mean that start() sent no such update.
    EXPECT_THAT(diag, ElementsAre("update_host_diag_state 0 45 1 0 0", "update_host_diag_state 0 45 1 0 0"));
    EXPECT_EQ(rig.settingsFile()["quorvi.host.targetFPS"], 45);
}

TEST_F(AppStateTest, EveryAssignmentIsAnnouncedOnceAfterTheValueIsStored) {
    ASSERT_TRUE(rig.start());
    std::vector<std::pair<AppState::Field, bool>> seen;
    // Connected without a receiver object, the lambda runs directly inside the emission. Reading
    // the store there shows what an observer would see at that moment.
    QObject::connect(rig.state.get(), &AppState::changed, [&](AppState::Field field) {
        seen.emplace_back(field, rig.state->showDebugHUD());
    });
    rig.state->setShowDebugHUD(true);
    rig.state->setShowDebugHUD(true);
    // Both entries hold true: the first shows that the value is stored before the signal goes out,
    // the second that an assignment of an equal value is announced too.
    EXPECT_THAT(seen, ElementsAre(std::pair{AppState::Field::showDebugHUD, true},
                                  std::pair{AppState::Field::showDebugHUD, true}));
}

TEST_F(AppStateTest, TheSameStatusTextIsLoggedOnce) {
    ASSERT_TRUE(rig.start());
    rig.state->setStatusLog("Connecting to 10.0.0.5");
    rig.state->setStatusLog("Connecting to 10.0.0.5");
    rig.state->setStatusLog("Connected");
    rig.state->setStatusLog("Connecting to 10.0.0.5");
    const std::string log = rig.logText();
    std::size_t count = 0;
    for (std::size_t at = log.find("[UI] Connecting to 10.0.0.5"); at != std::string::npos;
         at = log.find("[UI] Connecting to 10.0.0.5", at + 1))
        ++count;
    // Three assignments of this text give two lines. The second is dropped because it equals the
    // status just before it, and the last is logged again because "Connected" came between. The
    // comparison is thus with the current status only, not with everything logged earlier.
    EXPECT_EQ(count, 2u) << log;
    EXPECT_THAT(log, HasSubstr("DEBUG"));
}

TEST_F(AppStateTest, TheLocalMuteChoiceClearsTheClientsRequest) {
    ASSERT_TRUE(rig.start());
    rig.state->setClientRequestedMuteHost(true);
    // true is already the field's value, so the request must be cleared by the assignment itself
    // and not only when the value changes.
    rig.state->setMuteHostAudioDuringRemote(true);
    EXPECT_FALSE(rig.state->clientRequestedMuteHost().has_value());
}

TEST_F(AppStateTest, QuickConnectTargetFillsAnEmptyPasswordFromTheDeviceBook) {
    struct Row {
        const char* typedPassword;
        const char* target;
        const char* savedPassword;
        const char* expected;
    };
    const Row rows[] = {
        {"", "123 456 789", "531864", "531864"},    // empty field, saved device: filled
        {"   ", "123-456-789", "531864", "531864"}, // only blanks count as empty
        {"111111", "123 456 789", "531864", "111111"},  // a typed password is kept
        {"", "10.0.0.9", "531864", ""},             // no matching device
        {"", "123 456 789", "", ""},                // matching device without a password
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        // The device book holds the bare digits, while the rows type the code with blanks or
        // dashes. A match therefore needs the target to be stripped of its separators first.
        rowRig.neighbours.deviceBook.plant("123456789", "dev-1", row.savedPassword);
        ASSERT_TRUE(rowRig.start());
        // The password has to be set before the target, because assigning the target is what
        // triggers the lookup. In the other order the typed password would simply overwrite the
        // filled one and the test would show nothing.
        rowRig.state->setQuickConnectPassword(row.typedPassword);
        rowRig.state->setQuickConnectTarget(row.target);
        // A row without an expected password means that the field stays as typed.
        const std::string expected = std::string(row.expected).empty() ? row.typedPassword : row.expected;
        EXPECT_EQ(rowRig.state->quickConnectPassword(), expected) << row.target << " / '" << row.typedPassword << "'";
    }
}

TEST_F(AppStateTest, DerivedPermissionAndDisplayProperties) {
    struct Row {
        bool screen, direct, access;
        bool all;
        const char* summary;
    };
    // Screen recording and direct capture stand in for each other: one of the two is enough, as
    // the first two rows show. Accessibility has no substitute. Direct capture has no wording of
    // its own, so when both are absent the summary names Screen Recording.
    const Row rows[] = {
        {true, false, true, true, ""},
        {false, true, true, true, ""},
        {true, false, false, false, "Missing Accessibility permission"},
        {false, false, true, false, "Missing Screen Recording permission"},
        {false, false, false, false, "Missing Screen Recording & Accessibility"},
    };
    ASSERT_TRUE(rig.start());
    AppState& s = *rig.state;
    for (const Row& row : rows) {
        s.setHasScreenRecordingPermission(row.screen);
        s.setHasDirectCapturePermission(row.direct);
        s.setHasAccessibilityPermission(row.access);
        EXPECT_EQ(s.hasAllHostPermissions(), row.all) << row.screen << row.direct << row.access;
        EXPECT_EQ(s.missingHostPermissionSummary(), row.summary) << row.screen << row.direct << row.access;
    }

    // Scheme, running host and LAN session are all set up first, so the missing client is the only
    // thing that holds the virtual display back. Adding the client turns it on, and choosing the
    // main screen turns it off again with the rest unchanged.
    s.setCaptureScheme(CaptureScheme::virtualDisplay);
    s.setIsHostRunning(true);
    s.setIsHostSessionPhysicalLan(true);
    EXPECT_FALSE(s.effectiveUseVirtualDisplay());  // no client
    s.setHasActiveHostClient(true);
    EXPECT_TRUE(s.effectiveUseVirtualDisplay());
    s.setCaptureScheme(CaptureScheme::mainScreen);
    EXPECT_FALSE(s.effectiveUseVirtualDisplay());

    // Needs both a running check and the tested device being the selected one. With "a" under
    // test, selecting "b" gives false and selecting "a" gives true, until the run itself ends.
    s.setDiagIsRunning(true);
    s.setDiagTestingDeviceID("a");
    s.setDiagSelectedDeviceID("b");
    EXPECT_FALSE(s.diagIsRunningForSelected());
    s.setDiagSelectedDeviceID("a");
    EXPECT_TRUE(s.diagIsRunningForSelected());
    s.setDiagIsRunning(false);
    EXPECT_FALSE(s.diagIsRunningForSelected());
}

TEST_F(AppStateTest, HostPasswordIsSixDigitsKeptInTheCredentialStoreOnly) {
    // The draw happens while the store is being built, so it has to be fixed before start(). 4711
    // has four digits and must be padded to "004711".
    rig.pinDraw = 4711;
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.state->hostPIN(), "004711");
    EXPECT_EQ(rig.credentials.items().at("host-pin"), "004711");
    // A second draw would give "000999", so the check after the restart can tell a reused password
    // from a newly drawn one.
    rig.pinDraw = 999;
    rig.restart();
    EXPECT_EQ(rig.state->hostPIN(), "004711");  // the saved one, not a new draw

    rig.state->setHostPIN("271828");
    EXPECT_EQ(rig.credentials.items().at("host-pin"), "271828");
    // Produces a further log line after the password has changed, so that the searches below cover
    // output written while the new password was in use.
    rig.state->setStatusLog("something else");
    EXPECT_THAT(rig.settingsFile().dump(), Not(HasSubstr("271828")));
    EXPECT_THAT(rig.settingsFile().dump(), Not(HasSubstr("004711")));
    EXPECT_THAT(rig.logText(), Not(HasSubstr("271828")));
    EXPECT_THAT(rig.logText(), Not(HasSubstr("004711")));
}

TEST_F(AppStateTest, HostPasswordFromTheFormerSettingsKeyMovesIntoTheCredentialStore) {
    rig.settings->set("quorvi.host.savedPIN", std::string("135790"));
    rig.settings->set("quorvi.client.lastPIN", std::string("246802"));
    rig.restart();
    EXPECT_EQ(rig.state->hostPIN(), "135790");
    EXPECT_EQ(rig.state->quickConnectPassword(), "246802");
    EXPECT_EQ(rig.credentials.items().at("host-pin"), "135790");
    EXPECT_EQ(rig.credentials.items().at("quick-connect-password"), "246802");
    const json file = rig.settingsFile();
    // Moving means that the old entry goes as well. If the store only copied the value, the
    // password would stay readable in settings.json.
    EXPECT_FALSE(file.contains("quorvi.host.savedPIN"));
    EXPECT_FALSE(file.contains("quorvi.client.lastPIN"));
}

TEST_F(AppStateTest, GeneratedPasswordsAreSixDigits) {
    EXPECT_EQ(AppState::formatPIN(4711), "004711");
    EXPECT_EQ(AppState::formatPIN(0), "000000");
    EXPECT_EQ(AppState::formatPIN(999999), "999999");
    // Six digits hold at most 999999, so a draw must stay below 1,000,000 or formatPIN could not
    // keep the length. The draws are random, so the loop samples the bound and does not prove it.
    for (int i = 0; i < 64; ++i) EXPECT_LT(AppState::secureDrawPIN(), 1'000'000u);
}

TEST_F(AppStateTest, LaunchLineIsLoggedOnceAndTheMirrorKeepsTheNewest400) {
    rig.settings->set("quorvi.host.captureScheme", std::string("virtual"));
    rig.settings->set("quorvi.host.targetFPS", std::int64_t{60});
    rig.restart();
    // Log entries reach the store's mirror through the main-thread queue. Until that has run, the
    // mirror lags behind the logger and the count taken below would be too small.
    rig.mainThread.runPending();
    const std::string log = rig.logText();
    EXPECT_THAT(log, HasSubstr("[APP] launched version=v0.1.0 multiHost=true scheme=virtual fps=60"));
    // The first and the last occurrence are at the same place, so there is just one. The check
    // above has already ruled out that both searches found nothing.
    EXPECT_EQ(log.find("launched version="), log.rfind("launched version="));

    // A reference, so it follows the mirror as it grows, while the size on the next line is a copy
    // of the number before the loop.
    const auto& entries = rig.state->logEntries();
    const std::size_t before = entries.size();
    // Tops the log up to 401 entries however many the launch wrote. With 1 entry present, i runs
    // from 1 to 400 and adds 400 more. In each case the last text is "entry 400".
    for (int i = before; i < 401; ++i) rig.logger->info("TEST", "entry " + std::to_string(i));
    rig.mainThread.runPending();
    ASSERT_EQ(entries.size(), 400u);
    EXPECT_THAT(entries.back().formatted, HasSubstr("entry 400"));
    // Ids count from 1, so with 401 entries and room for 400 the oldest one left is number 2.
    EXPECT_EQ(entries.front().id, 2u);  // the first of 401 entries dropped
    // The limit of 400 belongs to the store's mirror alone. The logger still returns all 401
    // entries.
    EXPECT_EQ(rig.logger->recentEntries(QuorviLogLevel::debug, 5000).size(), 401u);
}

TEST_F(AppStateTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    ASSERT_TRUE(rig.start());
    // Copies the path, so the same file can be looked up again after the restart.
    const auto entry = rig.launchAtLogin->entryFile();
    rig.state->setLaunchAtLogin(true);
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(rig.state->launchAtLogin());
    EXPECT_EQ(rig.state->statusLog(), "[Startup] Launch at login enabled");
    rig.restart();
    EXPECT_TRUE(rig.state->launchAtLogin());  // read from the entry at construction
    rig.state->setLaunchAtLogin(false);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(rig.state->launchAtLogin());
    EXPECT_EQ(rig.state->statusLog(), "[Startup] Launch at login disabled");
}

// The dump writes the peer lists in the bridge's form and the setter reads that form back: what
// the dump gives is set again unchanged, and the bridge's decoders give the store's models.
TEST_F(AppStateTest, TheDumpsPeerListsAreTheBridgesForm) {
    ASSERT_TRUE(rig.start());
    // The values are chosen to break a careless conversion. 18446744073709551615 is the largest
    // unsigned 64-bit number and would change if it passed through a signed integer or a double,
    // and the device name is not ASCII.
    const json trusted = json::parse(
        R"([{"device_id":"p","device_name":"名前","cert_fingerprint":"f","endpoint_id":"e","device_code":"123456789",)"
        R"("last_relay_url":"r","last_ticket":"t","last_connected_ms":18446744073709551615}])");
    // 65535 is the highest port. The second peer has an empty name, no addresses and no
    // device_code at all, and the dump has to leave that key out again, not write it as null or
    // blank, or the comparison below fails.
    const json discovered = json::parse(
        R"([{"device_id":"B","device_name":"host-b","os":"linux","addresses":["10.0.0.2","fe80::2"],"port":65535,)"
        R"("protocol_version":1,"device_code":"123456789"},)"
        R"({"device_id":"C","device_name":"","os":"linux","addresses":[],"port":1,"protocol_version":2}])");
    std::string error;
    ASSERT_TRUE(rig.state->setFieldFromJson("trustedPeers", trusted.dump(), &error)) << error;
    ASSERT_TRUE(rig.state->setFieldFromJson("discoveredPeers", discovered.dump(), &error)) << error;
    const json fields = rig.fields();
    EXPECT_EQ(fields["trustedPeers"], trusted);
    EXPECT_EQ(fields["discoveredPeers"], discovered);
    EXPECT_EQ(decodeTrustedPeers(fields["trustedPeers"].dump()), rig.state->trustedPeers());
    EXPECT_EQ(decodeDiscoveredPeers(fields["discoveredPeers"].dump()), rig.state->discoveredPeers());
    ASSERT_TRUE(rig.state->setFieldFromJson("trustedPeers", fields["trustedPeers"].dump(), &error)) << error;
    EXPECT_EQ(rig.fields(), fields);
    // A list the bridge would not read is refused whole.
    EXPECT_FALSE(rig.state->setFieldFromJson("trustedPeers", R"([{"device_id":"p"}])", &error));
    // The refused list neither replaced nor emptied the one set before.
    EXPECT_EQ(rig.fields()["trustedPeers"], trusted);
}

TEST_F(AppStateTest, TheHookSetterRefusesUnknownFieldsAndMistypedValues) {
    ASSERT_TRUE(rig.start());
    struct Row {
        const char* field;
        const char* value;
    };
    // Each row fails in its own way: an unknown name, a text for a number, a wrong capital, a port
    // above 65535, a number for a text, a quality out of range (3 is accepted further up), and
    // finally text that is not JSON. The last must come back as false with an error message, not
    // as an exception.
    const Row rows[] = {{"noSuchField", "1"},       {"targetFPS", "\"45\""}, {"selectedTab", "\"Remote\""},
                        {"hostPort", "70000"},      {"captureScheme", "1"},  {"defaultQualityMode", "5"},
                        {"silentClickMode", "nope"}};
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(rig.state->setFieldFromJson(row.field, row.value, &error)) << row.field;
        EXPECT_FALSE(error.empty()) << row.field;
    }
    EXPECT_EQ(rig.fields(), rig.fields());
    EXPECT_EQ(rig.fields()["targetFPS"], 45);
}

TEST_F(AppStateTest, ALanguageChangeReRendersTheReadyLineAndTheCoordinationStatus) {
    ASSERT_TRUE(rig.start());
    {
        // The inner scope ends before German is chosen, so the stored line belongs neither to the
        // language then in force nor to the one before. The refresh has to know the ready line in
        // other languages, not only the current one.
        l10ntest::LanguageScope chinese(AppLanguage::zhHans);
        rig.state->setStatusLog("就绪");  // the ready line of another language
    }
    l10ntest::LanguageScope german(AppLanguage::de);
    // The store does not follow the scope by itself in this test; the refresh is what renders the
    // texts anew.
    rig.state->refreshLocalizedState();
    EXPECT_EQ(rig.state->statusLog(), "Bereit");
    EXPECT_EQ(rig.state->coordStatusText(), "Host-Dienst läuft nicht");

    rig.state->setStatusLog("Connecting to 10.0.0.5");
    rig.state->refreshLocalizedState();
    EXPECT_EQ(rig.state->statusLog(), "Connecting to 10.0.0.5");  // other lines keep their words
}

TEST_F(AppStateTest, ThePanelsFirstShowingStartsDiscoveryOnceAndThePresenceTimerTicks) {
    StubCore::instance().script().peersJson =
        R"([{"device_id":"B","device_name":"host-b","os":"linux","addresses":["10.0.0.2"],"port":39481,)"
        R"("protocol_version":1}])";
    ASSERT_TRUE(rig.start());
    std::vector<AppState::Field> changes;
    QObject::connect(rig.state.get(), &AppState::changed, [&](AppState::Field field) {
        if (field == AppState::Field::discoveredPeers) changes.push_back(field);
    });
    rig.settings->flush();
    for (int showing = 0; showing < 3; ++showing) rig.state->handleMainPanelAppear();
    EXPECT_EQ(StubCore::instance().callsOf("start_discovery").size(), 1u);
    EXPECT_TRUE(rig.state->didStartBackgroundServices());

    // Stops 1 ms short of the first tick. From there each full interval crosses exactly one tick:
    // after the n-th step the clock stands at n + 1 intervals less 1 ms, which makes n ticks.
    rig.timers.advance(AppState::kPresenceInterval - std::chrono::milliseconds(1));
    EXPECT_EQ(rig.state->presenceTickCounter(), 0);
    for (int tick = 1; tick <= 3; ++tick) {
        rig.timers.advance(AppState::kPresenceInterval);
        EXPECT_EQ(rig.state->presenceTickCounter(), tick);
    }
    // The list is replaced on every tick, also when nothing changed.
    EXPECT_EQ(StubCore::instance().callsOf("list_peers_json").size(), 3u);
    // Three announcements for three ticks, so showing the panel does not replace the list itself.
    // The first list arrives with the first tick.
    EXPECT_EQ(changes.size(), 3u);
    ASSERT_EQ(rig.state->discoveredPeers().size(), 1u);
    EXPECT_EQ(rig.state->discoveredPeers()[0].device_name, "host-b");
}

TEST_F(AppStateTest, TerminationAndImmediateExitShutDownInOrder) {
    struct Row {
        const char* name;
        void (AppState::*shutDown)();
        std::vector<std::string> expected;
    };
    // The order is part of the contract: audio stops first and the dock proxies go last in both
    // cases. An immediate exit closes the sheets before anything else and restores the windows,
    // where termination destroys the virtual display.
    const Row rows[] = {
        {"terminate", &AppState::terminate,
         {"HostAudioStreamer.stopSynchronously()", "RemotePeerSession[dev-a].disconnect()",
          "RemotePeerSession[dev-b].disconnect()", "MobileViewportCoordinator.restoreAll(true)",
          "VirtualDisplayManager.destroyVirtualDisplay()", "DockProxyManager.terminateAll()"}},
        {"prepareForImmediateExit", &AppState::prepareForImmediateExit,
         {"AppUpdater.showingUpdateSheet(false)", "sheets closed", "HostAudioStreamer.stopSynchronously()",
          "RemotePeerSession[dev-a].disconnect()", "RemotePeerSession[dev-b].disconnect()",
          "VirtualDisplayManager.restoreWindows()", "DockProxyManager.terminateAll()"}},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        // Recording into the neighbours' log puts the closing of the sheets in one sequence with
        // the managers' calls, so its place in the order can be checked.
        rowRig.closeAttachedSheets = [&rowRig] { rowRig.neighbours.log.record("sheets closed"); };
        ASSERT_TRUE(rowRig.start());
        // Added as b then a, but expected as a then b, so sessions are disconnected in order of
        // their ids and not of arrival. One is still connecting, and it must be disconnected as
        // well.
        rowRig.addSession("dev-b", {RemoteSessionPhase::Kind::connected, ""});
        rowRig.addSession("dev-a", {RemoteSessionPhase::Kind::connecting, ""});
        rowRig.state->setShowingPermissionGuideSheet(true);
        rowRig.neighbours.log.clear();
        ((*rowRig.state).*row.shutDown)();
        EXPECT_EQ(rowRig.neighbours.log.texts(), row.expected) << row.name;
        // StubCore keeps its own record, so this fixes the number of stop_host calls but not their
        // place among the calls above.
        EXPECT_EQ(StubCore::instance().callsOf("stop_host").size(), 1u) << row.name;
        const bool sheetsClosed = !rowRig.state->showingPermissionGuideSheet();
        // Only the immediate exit takes the sheet down. After terminate() the flag is still set.
        EXPECT_EQ(sheetsClosed, std::string(row.name) == "prepareForImmediateExit") << row.name;
    }
}

TEST_F(AppStateTest, SavingWanSettingsSendsTrimmedValuesAndReportsWhatTheCoreDid) {
    struct Row {
        std::int32_t coreResult;
        json snapshotWan;
        const char* status;
    };
    // Saving counts as successful only if the core answers 0 and its snapshot then holds the
    // values sent. The second row fails on the answer although the snapshot matches, and the third
    // on the snapshot although the answer is 0.
    const Row rows[] = {
        {0, kStoredWan, "[Network] WAN traversal & relay settings saved"},
        // The core could not save them (it keeps them in memory): not saved.
        {-4, kStoredWan, "[Network] WAN settings were not saved"},
        // The core answered 0 but holds other values.
        {0, json{{"coord_url", "https://other.test"}, {"relay_url", "relay.test:443"}, {"relay_auth_token", ""},
                 {"enable_public_fallback", true}, {"allow_insecure_tls", false}},
         "[Network] WAN settings were not saved"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        // Set after start(), so that the scripted answer and snapshot apply to the save and not to
        // the launch.
        StubCore::instance().script().wanResult = row.coreResult;
        StubCore::instance().script().identityJson = identityJson(json::array(), row.snapshotWan);
        rowRig.state->setWanCoordURL(" https://coord.test \n");
        rowRig.state->setWanRelayURL("relay.test:443 ");
        rowRig.state->setWanRelayAuthToken("");
        rowRig.state->saveWanSettings();
        const auto sent = StubCore::instance().callsOf("set_wan_config_json");
        // One call for each of the three runtimes. StubCore is shared between the rows, so its
        // record has to begin afresh with each rig for this to hold in every row.
        ASSERT_EQ(sent.size(), 3u) << row.coreResult;
        // A recorded call is the function's name followed by its arguments. Cutting at the first
        // brace leaves the JSON model alone.
        const json model = json::parse(sent[0].substr(sent[0].find('{')));
        EXPECT_EQ(model["coord_url"], "https://coord.test");
        EXPECT_EQ(model["relay_url"], "relay.test:443");
        EXPECT_EQ(model["relay_auth_token"], "");
        EXPECT_EQ(rowRig.state->statusLog(), row.status) << row.coreResult;
        EXPECT_EQ(rowRig.state->wanCoordURL(), row.snapshotWan["coord_url"]);  // the core's values shown
    }
}

TEST_F(AppStateTest, TheTrustListIsMergedByDeviceAndSortedByLastConnection) {
    ASSERT_TRUE(rig.start());
    StubCore::instance().script().identityJson =
        identityJson(json::array({trustedPeer("a", "old a", 100), trustedPeer("b", "b", 300),
                                  trustedPeer("a", "new a", 200), trustedPeer("c", "c", 300)}),
                     kStoredWan);
    rig.state->refreshIdentitySnapshot(false);
    std::vector<std::string> order;
    for (const TrustedPeerModel& peer : rig.state->trustedPeers()) order.push_back(peer.device_name);
    // Device a appears twice, with 100 and 200. The later connection wins, so one entry named "new
    // a" remains with 200, and it sorts behind b and c, which both have 300.
    EXPECT_THAT(order, ElementsAre("b", "c", "new a"));
    EXPECT_EQ(rig.state->myFormattedDeviceCode(), "123 456 789");
    EXPECT_EQ(rig.state->wanCoordURL(), "http://127.0.0.1:1");  // WAN fields only when asked
    rig.state->refreshIdentitySnapshot(true);
    EXPECT_EQ(rig.state->wanCoordURL(), "https://coord.test");
}

TEST_F(AppStateTest, RevokingATrustedPeerReportsWhetherItIsGone) {
    struct Row {
        std::int32_t coreResult;
        bool stillListed;
        const char* status;
    };
    // Success needs both an answer of 0 or 1 and the peer's absence from the list read afterwards.
    // An answer of -4 is a failure even when the peer is no longer listed, and 0 is one while the
    // peer still is.
    const Row rows[] = {
        {0, false, "Revoked trust for: laptop"},
        {1, false, "Revoked trust for: laptop"},  // already gone from the shared list
        {-4, false, "Could not revoke trust for: laptop"},
        {0, true, "Could not revoke trust for: laptop"},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        ASSERT_TRUE(rowRig.start());
        const json planted = trustedPeer("peer-1", "laptop", 5);
        StubCore::instance().script().identityJson = identityJson(json::array({planted}), kStoredWan);
        rowRig.state->refreshIdentitySnapshot(false);
        ASSERT_EQ(rowRig.state->trustedPeers().size(), 1u);
        StubCore::instance().script().removeTrustedResult = row.coreResult;
        // Replaces the snapshot only after the store has loaded the peer, so this is the list the
        // store finds when it checks the result of the removal.
        StubCore::instance().script().identityJson =
            identityJson(row.stillListed ? json::array({planted}) : json::array(), kStoredWan);
        rowRig.state->revokeTrustedPeer(rowRig.state->trustedPeers()[0]);
        // Two calls, although the store holds three runtimes: unlike the WAN settings, a removal
        // is not sent through each of them.
        EXPECT_EQ(StubCore::instance().callsOf("remove_trusted_peer").size(), 2u);
        EXPECT_EQ(rowRig.state->statusLog(), row.status) << row.coreResult << row.stillListed;
    }
}

TEST_F(AppStateTest, NoStoreWithoutItsThreeRuntimes) {
    // The runtimes are created in start(), so the failure has to be scripted before it. start()
    // must then report false and leave a message in startError.
    StubCore::instance().script().createFails = true;
    EXPECT_FALSE(rig.start());
    EXPECT_EQ(rig.startError, "Failed to create QuorviRuntime");
}

TEST(SidebarTabTest, RawValuesAndTitles) {
    struct Row {
        SidebarTab tab;
        const char* raw;
        const char* english;
    };
    const Row rows[] = {
        {SidebarTab::remoteHome, "remote", "Remote Control"},
        {SidebarTab::deviceList, "devices", "Devices"},
        {SidebarTab::linkDiagnostics, "diagnostics", "Link Check"},
        {SidebarTab::securityPermissions, "security", "Security & Access"},
        {SidebarTab::networkLogs, "network", "Network & Logs"},
        {SidebarTab::generalSettings, "settings", "Settings"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sidebarTabRaw(row.tab), row.raw);
        EXPECT_EQ(sidebarTabFromRaw(row.raw), row.tab);
    }
    // The match is exact: a capital, a trailing blank or a missing last letter is enough for no
    // tab to be returned.
    for (const char* other : {"Remote", "", "remote ", "diagnostic"}) EXPECT_FALSE(sidebarTabFromRaw(other)) << other;
    {
        l10ntest::LanguageScope english(AppLanguage::en);
        for (const Row& row : rows) EXPECT_EQ(sidebarTabTitle(row.tab), row.english);
    }
    l10ntest::LanguageScope german(AppLanguage::de);
    const auto table = l10ntest::shippedTable("de");
    // Read anew in the current language: the German text where the table has one, else English.
    for (const Row& row : rows) {
        const auto key = std::string(sidebarTabTitleKey(row.tab));
        // The key is looked up in the shipped table itself, so the test keeps passing when a
        // German title is added or reworded. A title without an entry must fall back to English.
        EXPECT_EQ(sidebarTabTitle(row.tab), table.contains(key) ? table.at(key) : std::string(row.english)) << key;
    }
}

}  // namespace
}  // namespace quorvi::app::testing
