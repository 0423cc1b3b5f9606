// The host service as the store controls it: the switch with its safety warning, the start with
// the configured port and password, the stop with every host-side manager tidied, the access
// password and the restart it needs while hosting, and the host at launch.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <thread>

namespace quorvi::app::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the store's host switch, start, stop, password change and launch start through a
// StoreRig. Results are read from the store's own state, from the calls the stub core recorded and
// from the log of the fake neighbours. Nothing runs by itself: posted work waits for settle() or
// runPending(), and delays pass when the rig's timers are advanced. Most tests set the
// permissions, call rig.start() and then act, while the stub core's script is changed just before
// the start it should affect.
class StoreHostServiceTest : public ::testing::Test {
protected:
    // Covers every permission input these tests use. A test that needs one missing sets the fields
    // itself instead of calling this.
    void grantAll() {
        rig.permissions.accessibility = true;
        rig.permissions.preflight = true;
        rig.permissions.probeSucceeds = true;
    }
    // Each recorded call is one string, the function's name followed by its arguments, so the
    // tests can match a whole call or, with HasSubstr, just its first arguments.
    std::vector<std::string> coreCalls(const char* function) { return StubCore::instance().callsOf(function); }
    // Runs posted work and due timers until neither has anything left at this instant.
    void settle() {
        // A task may post another while it runs, so a single pass is not enough; the loop ends
        // with the first pass that finds nothing to run. It does not move the clock, so a delayed
        // step needs timers.advance() first.
        while (rig.mainThread.runPending() > 0) {
        }
    }

    // Declared before the rig, so the language is set before the rig is built and is put back
    // after the rig is gone. The expected texts come from L10n in the same language.
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreHostServiceTest, TheSwitchShowsTheWarningAndTheConfirmationStarts) {
    grantAll();
    ASSERT_TRUE(rig.start());
    // The toggle alone must not reach the core. The start belongs to the confirmation, which does
    // it at once, without a settle() in between.
    rig.state->toggleHostService();
    EXPECT_TRUE(rig.state->showingAntiFraudSheet());
    EXPECT_TRUE(coreCalls("start_host").empty());

    rig.state->confirmAntiFraudWarning(false);
    EXPECT_FALSE(rig.state->showingAntiFraudSheet());
    EXPECT_TRUE(rig.state->isHostRunning());
    EXPECT_EQ(rig.state->hostPort(), 40000);
    // 39481 is the port asked for and 40000 the one the stub core bound, which is why hostPort()
    // above reads 40000. A single matcher in ElementsAre also proves that there was exactly one
    // start.
    EXPECT_THAT(coreCalls("start_host"), ElementsAre(HasSubstr("start_host 39481")));
    // The core is told the new state: no streams, the frame rate, both permissions.
    EXPECT_THAT(coreCalls("update_host_diag_state"), Contains("update_host_diag_state 0 45 1 1 1"));
    // The argument false means the warning was accepted for this time only, so the next start
    // would show it again.
    EXPECT_FALSE(rig.state->suppressAntiFraudWarning());
}

TEST_F(StoreHostServiceTest, ASuppressedWarningStartsAtOnceAlsoAfterARestart) {
    grantAll();
    ASSERT_TRUE(rig.start());
    rig.state->toggleHostService();
    rig.state->confirmAntiFraudWarning(true);
    EXPECT_TRUE(rig.state->isHostRunning());
    // With the host running, the same switch stops it. The stop is posted, hence the settle()
    // before the check.
    rig.state->toggleHostService();
    settle();
    EXPECT_FALSE(rig.state->isHostRunning());

    rig.restart();
    // The choice has to survive the restart, otherwise the toggle below would open the sheet again
    // instead of starting the host.
    EXPECT_TRUE(rig.state->suppressAntiFraudWarning());
    rig.state->toggleHostService();
    EXPECT_FALSE(rig.state->showingAntiFraudSheet());
    EXPECT_TRUE(rig.state->isHostRunning());
}

TEST_F(StoreHostServiceTest, CancellingTheWarningLeavesTheHostStopped) {
    grantAll();
    ASSERT_TRUE(rig.start());
    rig.state->toggleHostService();
    rig.state->cancelAntiFraudWarning();
    EXPECT_FALSE(rig.state->showingAntiFraudSheet());
    EXPECT_FALSE(rig.state->isHostRunning());
    // Cancelling leaves a line in the status log, so the user sees why the switch did not turn on.
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.host_cancelled")));
    EXPECT_TRUE(coreCalls("start_host").empty());
}

// Confirmed with accessibility missing: the guide opens 0.25 s later; once the permission arrives
// the guide's poll starts the host without a second warning.
TEST_F(StoreHostServiceTest, AConfirmationWithAPermissionMissingWaitsInTheGuide) {
    // Accessibility stays unset, so it is the one thing missing, and the status line checked below
    // names perm.missing_ax.
    rig.permissions.preflight = true;
    rig.permissions.probeSucceeds = true;
    ASSERT_TRUE(rig.start());
    rig.state->toggleHostService();
    rig.state->confirmAntiFraudWarning(false);
    settle();
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    // 249 ms and then 1 ms more check the 250 ms delay from both sides: a guide that opens early
    // fails the first check, one that opens late fails the second.
    rig.timers.advance(std::chrono::milliseconds(249));
    settle();
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    rig.timers.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_TRUE(rig.state->showingPermissionGuideSheet());
    EXPECT_TRUE(rig.state->pendingStartHostAfterPermission());
    EXPECT_EQ(rig.state->statusLog(), L10n::f("log.host_need_perms", std::string(L10n::t("perm.missing_ax"))));
    EXPECT_FALSE(rig.state->isHostRunning());

    // Still missing: the poll changes nothing.
    rig.state->pollPermissionsInGuideSheet(false);
    EXPECT_TRUE(rig.state->showingPermissionGuideSheet());

    rig.permissions.accessibility = true;
    rig.state->pollPermissionsInGuideSheet(false);
    settle();
    // Closing the guide and starting the host may take a further delay. One second with a settle()
    // on either side lets both finish before the checks.
    rig.timers.advance(std::chrono::seconds(1));
    settle();
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    EXPECT_FALSE(rig.state->pendingStartHostAfterPermission());
    EXPECT_FALSE(rig.state->showingAntiFraudSheet());
    EXPECT_TRUE(rig.state->isHostRunning());
    // The line is shown; the core's listening text follows it.
    EXPECT_THAT(rig.logText(), HasSubstr(std::string(L10n::t("log.host_auto_started"))));
    EXPECT_EQ(coreCalls("start_host").size(), 1u);

    // A pending start is not repeated once the host runs.
    rig.state->openPermissionGuide(true);
    rig.state->pollPermissionsInGuideSheet(false);
    EXPECT_EQ(coreCalls("start_host").size(), 1u);
}

// Permissions granted through the guide before the warning was ever confirmed: the warning
// comes 0.25 s after the guide closes, and its confirmation starts the host.
TEST_F(StoreHostServiceTest, AGuideOpenedFirstShowsTheWarningWhenEverythingIsGranted) {
    // The rig starts before grantAll(), so the store first sees the permissions missing and learns
    // of the grant through the poll.
    ASSERT_TRUE(rig.start());
    rig.state->openPermissionGuide(true);
    grantAll();
    rig.state->pollPermissionsInGuideSheet(false);
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    EXPECT_FALSE(rig.state->showingAntiFraudSheet());
    rig.timers.advance(std::chrono::milliseconds(250));
    EXPECT_TRUE(rig.state->showingAntiFraudSheet());
    EXPECT_FALSE(rig.state->isHostRunning());
    rig.state->confirmAntiFraudWarning(false);
    EXPECT_TRUE(rig.state->isHostRunning());
}

// Each row calls startHost() directly, past the switch and its warning. When only blanks are left
// after trimming, the core receives an empty password and picks its own, which the store then has
// to take over: "   \n" is passed as "" and hostPIN() becomes 482913.
TEST_F(StoreHostServiceTest, TheStartTakesTheTrimmedPasswordOrTheCoresOwn) {
    struct Row {
        const char* name;
        const char* hostPIN;
        const char* passed;  // what the core read from the buffer
        const char* kept;    // hostPIN afterwards
    };
    const Row rows[] = {
        {"blanks only: the core's password", "   \n", "", "482913"},
        {"blanks around the digits: trimmed", "  135790 \t", "135790", "135790"},
        {"a strong code as it is", "K7P2Q9ZX", "K7P2Q9ZX", "K7P2Q9ZX"},
    };
    for (const Row& row : rows) {
        // A rig for each row keeps the password and port of one row out of the next.
        StoreRig rowRig;
        rowRig.permissions.accessibility = rowRig.permissions.preflight = true;
        ASSERT_TRUE(rowRig.start());
        rowRig.state->setHostPIN(row.hostPIN);
        ASSERT_TRUE(rowRig.state->startHost()) << row.name;
        EXPECT_EQ(StubCore::instance().lastHostPasswordText(), row.passed) << row.name;
        EXPECT_EQ(rowRig.state->hostPIN(), row.kept) << row.name;
    }
}

TEST_F(StoreHostServiceTest, AFailedStartSaysSoAndChangesNothing) {
    grantAll();
    // A bound port of 0 is how the stub core reports a failed start. It must not be stored as the
    // host's port, so hostPort() stays at the default below.
    StubCore::instance().script().boundPort = 0;
    ASSERT_TRUE(rig.start());
    rig.state->setHostPIN("246810");
    EXPECT_FALSE(rig.state->startHost());
    EXPECT_FALSE(rig.state->isHostRunning());
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.host_start_failed")));
    EXPECT_EQ(rig.state->hostPIN(), "246810");
    EXPECT_EQ(rig.state->hostPort(), AppState::kDefaultHostPort);
}

// The store asks for whatever port it holds. The first start asks for 39481 and gets 40000; the
// second asks for 40000, gets 40001 and keeps that.
TEST_F(StoreHostServiceTest, AStartAfterAStopAsksForTheBoundPort) {
    grantAll();
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.state->startHost());
    rig.state->stopHostService();
    StubCore::instance().script().boundPort = 40001;
    ASSERT_TRUE(rig.state->startHost());
    EXPECT_THAT(coreCalls("start_host"), ElementsAre(HasSubstr("start_host 39481"), HasSubstr("start_host 40000")));
    EXPECT_EQ(rig.state->hostPort(), 40001);
}

TEST_F(StoreHostServiceTest, TheStopTidiesEveryHostSideManagerInOrder) {
    grantAll();
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.state->startHost());
    // The message comes in on a second thread, not the main one. The join() before settle() makes
    // sure that whatever it posted is already queued when the main thread runs its work.
    std::thread core([&] {
        StubCore::instance().fireControl(rig.state->hostBridge().runtime(),
                                         R"({"type":"link_quality","link_mode":"wan_direct","rtt_ms":9})");
    });
    core.join();
    settle();
    ASSERT_TRUE(rig.state->hasActiveHostClient());
    rig.state->setActiveStreamCount(3);
    // Drops the calls made by the start and the client, so the list below holds those of the stop
    // alone.
    rig.neighbours.log.clear();
    rig.state->stopHostService();
    // ElementsAre fails on a missing, extra or swapped call. The order matters at the end: the
    // injector lets go of the virtual display's ID before that display is destroyed. The network
    // tier returns to lan, although the client had reported wan_direct.
    EXPECT_THAT(rig.neighbours.log.texts(),
                ElementsAre("MobileViewportCoordinator.restoreAll(true)", "MultiWindowCaptureManager.stopAll()",
                            "MultiWindowCaptureManager.networkTier(lan)", "InputInjector.setAuthorizedWindows([])",
                            "InputInjector.setMobileViewportTarget(false,0)", "InputInjector.setVirtualDisplayID(0)",
                            "VirtualDisplayManager.destroyVirtualDisplay()"));
    EXPECT_THAT(StubCore::instance().calls(), Contains("stop_host"));
    EXPECT_FALSE(rig.state->isHostRunning());
    EXPECT_FALSE(rig.state->hasActiveHostClient());
    EXPECT_EQ(rig.state->activeStreamCount(), 0);
    EXPECT_EQ(rig.state->hostLinkBadge(), "");
    EXPECT_FALSE(rig.state->lastHostLinkTier().has_value());
    EXPECT_EQ(rig.state->coordStatusText(), std::string(L10n::t("host.not_listening")));
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.host_stopped")));
}

TEST_F(StoreHostServiceTest, TheSwitchWhileRunningStopsOnTheMainThreadLater) {
    grantAll();
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.state->startHost());
    rig.state->toggleHostService();
    // The toggle merely posts the stop, so the host still counts as running until settle(). A
    // direct stopHostService() takes effect before it returns.
    EXPECT_TRUE(rig.state->isHostRunning());
    settle();
    EXPECT_FALSE(rig.state->isHostRunning());
}

TEST_F(StoreHostServiceTest, TheDiagnosisSnapshotKeepsItsFloors) {
    ASSERT_TRUE(rig.start());
    rig.state->setActiveStreamCount(-4);
    rig.state->setTargetFPS(10);
    // A stream count of -4 is sent as 0 and a frame rate of 10 as 15. back() takes the newest
    // call, the one that follows both changes. The last two zeros are the permissions, which
    // nobody granted here.
    EXPECT_EQ(coreCalls("update_host_diag_state").back(), "update_host_diag_state 0 15 1 0 0");
}

// New passwords: from the core, or made here when it makes none; the strong kind is never six
// digits.
TEST_F(StoreHostServiceTest, ANewPasswordHasTheAskedKind) {
    const std::regex sixDigits("[0-9]{6}");
    // The alphabet leaves out I, O, 0 and 1, which are easily confused when read aloud or typed.
    // regex_match() tests the whole string, so the length of eight is checked too.
    const std::regex strongCode("[A-HJ-NP-Z2-9]{8}");
    // The codes are random, so one draw would prove little; 200 draws make a stray character or a
    // wrong length likely to show.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(std::regex_match(AppState::localAccessCode(false), sixDigits));
        EXPECT_TRUE(std::regex_match(AppState::localAccessCode(true), strongCode));
    }
    ASSERT_TRUE(rig.start());
    rig.state->regenerateHostPIN(true);
    // This text has lower-case letters, which strongCode does not allow, so it can only have come
    // from the core and not from localAccessCode().
    EXPECT_EQ(rig.state->hostPIN(), "Ab3dEf7h");
    rig.state->regenerateHostPIN(false);
    EXPECT_EQ(rig.state->hostPIN(), "123456");
    // Strings handed out by the core have to be given back to it. Equal counts mean that none of
    // them was kept.
    EXPECT_EQ(StubCore::instance().stringsReleased(), StubCore::instance().stringsHandedOut());

    // From here the core makes no password and the local one steps in. Each new password differs
    // in kind from the one before it, so a match also proves that the old one was replaced.
    StubCore::instance().script().accessCodeFails = true;
    rig.state->regenerateHostPIN(true);
    EXPECT_TRUE(std::regex_match(rig.state->hostPIN(), strongCode)) << rig.state->hostPIN();
    rig.state->regenerateHostPIN(false);
    EXPECT_TRUE(std::regex_match(rig.state->hostPIN(), sixDigits)) << rig.state->hostPIN();
    // Not hosting: nothing restarts.
    EXPECT_TRUE(coreCalls("start_host").empty());
}

// While hosting, a new password restarts the host with it on the same port; the port may still
// be held for a moment, so the start is retried for up to 2 s.
TEST_F(StoreHostServiceTest, ANewPasswordWhileHostingRestartsTheHostWithIt) {
    grantAll();
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.state->startHost());
    const auto startsBefore = coreCalls("start_host").size();

    StubCore::instance().script().boundPort = 0;  // the port is still held
    rig.state->regenerateHostPIN(false);
    EXPECT_THAT(StubCore::instance().calls(), Contains("stop_host"));
    EXPECT_FALSE(rig.state->isHostRunning());
    // Half a second of failed tries must neither end the retrying nor mark the host as running.
    rig.timers.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(rig.state->isHostRunning());
    StubCore::instance().script().boundPort = 40000;  // released
    // The next 100 ms must contain at least one try, which now gets its port.
    rig.timers.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(rig.state->isHostRunning());
    EXPECT_EQ(rig.state->hostPIN(), "123456");
    const auto starts = coreCalls("start_host");
    // One start came before the change, so more than two in all means at least one failed try and
    // the one that succeeded.
    ASSERT_GT(starts.size(), startsBefore + 1);
    // Every try asks for 40000, the port bound before. A failed try, which returns 0, must not
    // replace it.
    for (std::size_t i = startsBefore; i < starts.size(); ++i) EXPECT_THAT(starts[i], HasSubstr("start_host 40000"));
    EXPECT_EQ(StubCore::instance().lastHostPasswordText(), "123456");
}

TEST_F(StoreHostServiceTest, ARestartGivesUpAfterTwoSeconds) {
    grantAll();
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.state->startHost());
    StubCore::instance().script().boundPort = 0;
    rig.state->regenerateHostPIN(false);
    rig.timers.advance(std::chrono::milliseconds(1900));
    // While tries are still being made, the failure is not announced; it appears once, after the
    // limit, between 1.9 s and 2.1 s here.
    EXPECT_NE(rig.state->statusLog(), std::string(L10n::t("log.host_start_failed")));
    rig.timers.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.state->statusLog(), std::string(L10n::t("log.host_start_failed")));
    const auto attempts = coreCalls("start_host").size();
    // Five more seconds without a new call show that no retry timer was left running.
    rig.timers.advance(std::chrono::seconds(5));
    EXPECT_EQ(coreCalls("start_host").size(), attempts);
    EXPECT_FALSE(rig.state->isHostRunning());
}

// Host at launch: started once the panel first shows when everything is granted; otherwise a
// line says why not; the choice withdrawn meanwhile starts nothing.
TEST_F(StoreHostServiceTest, TheHostAtLaunchFollowsThePermissions) {
    struct Row {
        const char* name;
        bool accessibility;
        bool screen;
        bool withdrawn;
        bool started;
        // The key of the line expected in the log, or null when neither line may appear.
        const char* line;
    };
    const Row rows[] = {
        {"granted", true, true, false, true, "log.host_auto_started_on_launch"},
        {"no input", false, true, false, false, "log.host_autostart_need_perm"},
        {"no screen", true, false, false, false, "log.host_autostart_need_perm"},
        {"choice withdrawn before the task ran", true, true, true, false, nullptr},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        rowRig.permissions.accessibility = row.accessibility;
        // Both screen inputs follow one column, so preflight and probe never disagree in this
        // table.
        rowRig.permissions.preflight = row.screen;
        rowRig.permissions.probeSucceeds = row.screen;
        ASSERT_TRUE(rowRig.start());
        rowRig.state->setAutoStartHostOnLaunch(true);
        rowRig.state->setStatusLog("before");
        rowRig.state->handleMainPanelAppear();
        // Showing the panel only posts the launch task. The choice is withdrawn before that task
        // runs, so the task has to read the setting again rather than rely on its value at
        // posting.
        if (row.withdrawn) rowRig.state->setAutoStartHostOnLaunch(false);
        while (rowRig.mainThread.runPending() > 0) {
        }
        EXPECT_EQ(rowRig.state->isHostRunning(), row.started) << row.name;
        const std::string log = rowRig.logText();
        // Both keys are looked up for each row, so the wrong line showing up fails as well as the
        // right one missing. The null check comes first because a std::string must not be built
        // from a null pointer.
        for (const char* key : {"log.host_auto_started_on_launch", "log.host_autostart_need_perm"})
            EXPECT_EQ(log.find(std::string(L10n::t(key))) != std::string::npos, row.line && std::string(row.line) == key)
                << row.name << ": " << key;
        // A second showing starts nothing more.
        rowRig.state->handleMainPanelAppear();
        while (rowRig.mainThread.runPending() > 0) {
        }
        // Expecting 0 in the rows after the first works because the stub core's record starts anew
        // with each rig.
        EXPECT_EQ(StubCore::instance().callsOf("start_host").size(), row.started ? 1u : 0u) << row.name;
    }
}

TEST_F(StoreHostServiceTest, TheHostAtLaunchIsNotStartedWhenAlreadyRunning) {
    grantAll();
    ASSERT_TRUE(rig.start());
    rig.state->setAutoStartHostOnLaunch(true);
    // Started by hand before the panel shows, so the launch task finds the host running and must
    // leave it alone: one start in total.
    ASSERT_TRUE(rig.state->startHost());
    rig.state->handleMainPanelAppear();
    settle();
    EXPECT_EQ(coreCalls("start_host").size(), 1u);
}

}  // namespace
}  // namespace quorvi::app::testing
