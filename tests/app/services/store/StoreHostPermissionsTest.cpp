// The host's permissions in the store: the summary and feedback by what is missing, the guide's
// re-checks and panes, and the relaunch; where the display decides (X11), the texts of what it
// lacks and the hosting help.
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

namespace quorvi::app::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StoreHostPermissionsTest : public ::testing::Test {
protected:
    l10ntest::LanguageScope english{AppLanguage::en};
    StoreRig rig;
};

TEST_F(StoreHostPermissionsTest, SummaryAndFeedbackFollowWhatIsMissing) {
    struct Row {
        bool screen;
        bool accessibility;
        const char* summary;   // key, or empty
        const char* feedback;  // key after an explicit re-check, or empty
    };
    const Row rows[] = {
        {true, true, "", ""},
        {true, false, "perm.missing_ax", "perm.feedback_ax"},
        {false, true, "perm.missing_screen", "perm.feedback_screen"},
        {false, false, "perm.missing_both", "perm.feedback_both"},
    };
    const auto text = [](const char* key) { return *key ? std::string(L10n::t(key)) : std::string(); };
    for (const Row& row : rows) {
        StoreRig rowRig;
        rowRig.permissions.preflight = row.screen;
        rowRig.permissions.probeSucceeds = row.screen;
        rowRig.permissions.accessibility = row.accessibility;
        ASSERT_TRUE(rowRig.start());
        rowRig.state->openPermissionGuide(false);
        rowRig.state->recheckPermissionsAndStartIfReady();
        EXPECT_EQ(rowRig.state->missingHostPermissionSummary(), text(row.summary));
        EXPECT_EQ(rowRig.state->permissionCheckFeedback(), text(row.feedback));
        EXPECT_EQ(rowRig.state->hasAllHostPermissions(), row.screen && row.accessibility);
        // The guide closes only when nothing is missing.
        EXPECT_EQ(rowRig.state->showingPermissionGuideSheet(), !(row.screen && row.accessibility));
    }
}

// Without a pre-flight pass, the explicit re-check probes the content; a successful probe
// grants screen capture.
TEST_F(StoreHostPermissionsTest, TheExplicitReCheckProbesTheContent) {
    rig.permissions.accessibility = true;
    rig.permissions.probeSucceeds = true;
    ASSERT_TRUE(rig.start());
    rig.state->openPermissionGuide(false);
    const int probes = rig.permissions.probes;
    rig.state->pollPermissionsInGuideSheet(false);
    EXPECT_EQ(rig.permissions.probes, probes);
    EXPECT_TRUE(rig.state->showingPermissionGuideSheet());
    rig.state->recheckPermissionsAndStartIfReady();
    EXPECT_EQ(rig.permissions.probes, probes + 1);
    EXPECT_TRUE(rig.state->hasDirectCapturePermission());
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
}

TEST_F(StoreHostPermissionsTest, TheNextPaneShowsWhatToChange) {
    ASSERT_TRUE(rig.start());
    rig.state->openNextMissingPermissionSettings();
    EXPECT_EQ(rig.state->permissionCheckFeedback(), std::string(L10n::t("perm.feedback_screen")));
    rig.state->setHasScreenRecordingPermission(true);
    rig.state->openNextMissingPermissionSettings();
    EXPECT_EQ(rig.state->permissionCheckFeedback(), std::string(L10n::t("perm.feedback_ax")));
    rig.state->setHasAccessibilityPermission(true);
    rig.state->setPermissionCheckFeedback("kept");
    rig.state->openNextMissingPermissionSettings();
    EXPECT_EQ(rig.state->permissionCheckFeedback(), "kept");
}

TEST_F(StoreHostPermissionsTest, TheRelaunchPreparesTheExitThenStartsTheSuccessor) {
    rig.permissions.accessibility = rig.permissions.preflight = true;
    ASSERT_TRUE(rig.start());
    rig.state->openPermissionGuide(false);
    rig.neighbours.log.clear();
    rig.state->relaunchApplication();
    EXPECT_EQ(rig.relaunches, 1);
    EXPECT_FALSE(rig.state->showingPermissionGuideSheet());
    EXPECT_THAT(StubCore::instance().calls(), Contains("stop_host"));
    EXPECT_THAT(rig.neighbours.log.texts(), Contains("DockProxyManager.terminateAll()"));
}

// A display that decides: what it lacks of what the store misses, as the summary, the status line
// of a start that waits and the feedback of a re-check; nothing of the system-settings texts.
TEST_F(StoreHostPermissionsTest, TheDisplaysShortfallNamesWhatItLacks) {
    using platform::DisplayShortfall;
    struct Row {
        const char* what;
        DisplayShortfall shortfall;
        bool screen;
        bool input;
        std::string summary;
        std::string feedback;
    };
    const auto t = [](const char* key) { return std::string(L10n::t(key)); };
    const Row rows[] = {
        {"no XTEST", {.missingExtensions = {"XTEST"}}, true, false, L10n::f("perm.x11_missing_ext", "XTEST"),
         L10n::f("perm.x11_feedback_ext", "XTEST")},
        {"no Composite, no XTEST", {.missingExtensions = {"Composite", "XTEST"}}, false, false,
         L10n::f("perm.x11_missing_ext", "Composite, XTEST"), L10n::f("perm.x11_feedback_ext", "Composite, XTEST")},
        {"no DAMAGE", {.missingExtensions = {"DAMAGE"}}, false, true, L10n::f("perm.x11_missing_ext", "DAMAGE"),
         L10n::f("perm.x11_feedback_ext", "DAMAGE")},
        {"Wayland", {.wayland = true}, false, false, t("perm.x11_wayland"), t("perm.x11_feedback_wayland")},
        {"read refused", {.captureRefused = true}, false, true, t("perm.x11_capture_refused"),
         t("perm.x11_feedback_refused")},
        {"no display", {.noDisplay = true}, false, false, t("perm.x11_no_display"), t("perm.x11_feedback_refused")},
        // Only what the store misses is named: input is there, so XTEST's absence is not news.
        {"input granted", {.missingExtensions = {"XTEST"}, .captureRefused = true}, false, true,
         t("perm.x11_capture_refused"), t("perm.x11_feedback_refused")},
        // The display offers everything by now but the flags say otherwise: what the permission needs.
        {"flags behind the display", {}, true, false, L10n::f("perm.x11_missing_ext", "XTEST"),
         L10n::f("perm.x11_feedback_ext", "XTEST")},
    };
    for (const Row& row : rows) {
        StoreRig rowRig;
        rowRig.permissions.shortfall = row.shortfall;
        rowRig.permissions.preflight = rowRig.permissions.probeSucceeds = row.screen;
        rowRig.permissions.accessibility = row.input;
        ASSERT_TRUE(rowRig.start());
        EXPECT_EQ(rowRig.state->missingHostPermissionSummary(), row.summary) << row.what;
        rowRig.state->continueStartHostAfterWarning();
        EXPECT_EQ(rowRig.state->statusLog(), L10n::f("log.host_need_x11", row.summary)) << row.what;
        rowRig.state->recheckPermissionsAndStartIfReady();
        EXPECT_EQ(rowRig.state->permissionCheckFeedback(), row.feedback) << row.what;
        EXPECT_TRUE(rowRig.state->showingPermissionGuideSheet()) << row.what;
    }
}

TEST_F(StoreHostPermissionsTest, WithNothingMissingTheDisplayIsNotAsked) {
    rig.permissions.shortfall = platform::DisplayShortfall{.missingExtensions = {"XTEST"}};
    rig.permissions.accessibility = rig.permissions.preflight = true;
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.state->missingHostPermissionSummary(), "");
}

// The guide's buttons open the hosting help and say what to do; without the file, only the latter.
TEST_F(StoreHostPermissionsTest, TheDisplaysGuideOpensTheHostingHelp) {
    rig.permissions.shortfall = platform::DisplayShortfall{.missingExtensions = {"XTEST"}};
    rig.permissions.preflight = rig.permissions.probeSucceeds = true;
    rig.hostingHelpFile = rig.dir.path() / "doc" / "README.md";
    std::filesystem::create_directories(rig.hostingHelpFile.parent_path());
    writeFile(rig.hostingHelpFile, "## Hosting on Linux\n");
    ASSERT_TRUE(rig.start());
    rig.state->openPermissionGuide(true);
    rig.state->openNextMissingPermissionSettings();
    EXPECT_THAT(rig.fileReveal.calls, ElementsAre("openDocument(" + rig.hostingHelpFile.string() + ")"));
    EXPECT_EQ(rig.state->permissionCheckFeedback(), L10n::f("perm.x11_feedback_ext", "XTEST"));
    EXPECT_TRUE(rig.state->showingPermissionGuideSheet());
}

TEST_F(StoreHostPermissionsTest, WithoutTheHostingHelpTheGuideOnlySaysWhatToDo) {
    rig.permissions.shortfall = platform::DisplayShortfall{.missingExtensions = {"XTEST"}};
    rig.permissions.preflight = true;
    rig.hostingHelpFile = rig.dir.path() / "missing" / "README.md";
    ASSERT_TRUE(rig.start());
    rig.state->openAccessibilitySettings();
    EXPECT_THAT(rig.fileReveal.calls, IsEmpty());
    EXPECT_EQ(rig.state->permissionCheckFeedback(), L10n::f("perm.x11_feedback_ext", "XTEST"));
    EXPECT_THAT(rig.logText(), ::testing::HasSubstr("hosting help not found: " + rig.hostingHelpFile.string()));
}

// A host at launch that cannot start says what the display lacks.
TEST_F(StoreHostPermissionsTest, TheHostAtLaunchSaysWhatTheDisplayLacks) {
    rig.permissions.shortfall = platform::DisplayShortfall{.wayland = true};
    ASSERT_TRUE(rig.start());
    rig.state->setAutoStartHostOnLaunch(true);
    rig.state->handleMainPanelAppear();
    while (rig.mainThread.runPending() > 0) {
    }
    EXPECT_EQ(rig.state->statusLog(), L10n::f("log.host_autostart_need_x11", L10n::t("perm.x11_wayland")));
}

}  // namespace
}  // namespace quorvi::app::testing
