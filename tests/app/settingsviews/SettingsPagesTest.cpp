// The three settings pages on Qt's offscreen platform over a store on the stand-in core, real
// settings and log files and manual timers: each control reaches the store's setter (and so the
// settings file), what the store holds is what is shown, the updater's controls reach it, the
// relay token never reaches the screen or assistive technology, and the live log follows new lines.
#include "app/l10n/AppLanguageManager.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/mainwindow/WorkspaceBodyView.hpp"
#include "app/mainwindow/WorkspaceMainView.hpp"
#include "app/platform/fake/FakeUrlOpener.hpp"
#include "app/settingsviews/GeneralSettingsView.hpp"
#include "app/settingsviews/NetworkAndLogsView.hpp"
#include "app/settingsviews/SecurityAndPermissionsView.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"
#include "tests/app/services/store/IdentityFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <gmock/gmock.h>

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace quorvi::app::testing {
namespace {

using l10ntest::LanguageScope;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using json = nlohmann::json;

std::string str(const QString& text) { return text.toStdString(); }

// Each test builds the page it needs over one started store, works the real widgets and then looks
// at the far end: the settings file, the calls recorded by the stub core, or the fakes in the rig.
// The page is a local of the test body, so it is destroyed before the store, the language manager
// and the opener it was given.
class SettingsPages : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a store
    // that did not start.
    void SetUp() override { ASSERT_TRUE(rig.start()); }

    // The store's main-thread work (the log's deliveries) and the views' renders of this turn.
    void settle() {
        // The store's queue and Qt's event queue can feed each other: a delivery leads to a
        // render, an event leads to a store call. They are drained in turn, for a fixed number of
        // rounds rather than until both are quiet.
        for (int i = 0; i < 4; ++i) {
            rig.mainThread.runPending();
            QApplication::processEvents();
        }
    }
    template <typename Page>
    Page& show(std::unique_ptr<Page>& page) {
        page->resize(900, 700);
        // A child widget counts as visible only while its window is shown, so without this every
        // isVisible() check in the tests would be false.
        page->show();
        settle();
        return *page;
    }
    std::unique_ptr<GeneralSettingsView> general() {
        auto page = std::make_unique<GeneralSettingsView>(*rig.state, languages, nullptr);
        show(page);
        return page;
    }
    std::unique_ptr<SecurityAndPermissionsView> security() {
        auto page = std::make_unique<SecurityAndPermissionsView>(*rig.state, languages, nullptr);
        show(page);
        return page;
    }
    // The address is a parameter so that a test can give the page one that cannot be opened. The
    // opener is the fixture's own, so what several pages open in one test adds up in the same
    // list.
    std::unique_ptr<NetworkAndLogsView> network(std::string repository = "https://source.example.test/quorvi") {
        auto page = std::make_unique<NetworkAndLogsView>(*rig.state, languages,
                                                         NetworkPageServices{opener, std::move(repository)}, nullptr);
        show(page);
        return page;
    }
    void click(QWidget* widget) {
        // Without a position QTest clicks the middle of the widget. Settling afterwards lets
        // callers check the result, including the new render, on the next line.
        QTest::mouseClick(widget, Qt::LeftButton);
        settle();
    }
    // The user picks the entry from the keyboard, as from the pop-up.
    void pick(QComboBox* picker, int index) {
        // Home goes to entry 0 and each Down moves one further, so index 6 takes Home and six
        // Downs. The picker really passes through the entries between, and each may be acted on
        // before the wanted one is reached.
        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(picker, Qt::Key_Down);
        settle();
        // A failed ASSERT leaves only this helper; the calling test carries on and reports its own
        // failures too.
        ASSERT_EQ(picker->currentIndex(), index);
    }
    std::vector<std::string> updaterCalls() {
        std::vector<std::string> calls;
        // All the rig's neighbours write to one log. The prefix, with its dot, keeps the updater's
        // entries, and their order is preserved.
        for (const std::string& call : rig.neighbours.log.texts())
            if (call.starts_with("AppUpdater.")) calls.push_back(call);
        return calls;
    }

    // Members are built in this order and destroyed in reverse: the language is fixed before
    // anything produces text, and the rig exists before the language manager takes its settings.
    // That happens in the fixture's constructor, so before SetUp starts the store.
    LanguageScope english{AppLanguage::en};
    StoreRig rig;
    AppLanguageManager languages{*rig.settings};
    platform::FakeUrlOpener opener;
};

TEST_F(SettingsPages, EachCheckBoxWritesItsKeyThroughTheStore) {
    auto page = general();
    // The order matters in one place: muteHost has to come before remoteAudio. Remote audio starts
    // on, so its click turns it off, which disables the mute box, and a later click there would
    // change nothing.
    const struct {
        WrappingCheckBox* box;
        const char* key;
    } rows[] = {
        {page->autoStartHost(), "quorvi.host.autoStartOnLaunch"},
        {page->dynamicResolution(), "quorvi.host.dynamicResolutionBoost"},
        {page->debugHUD(), "quorvi.client.showDebugHUD"},
        {page->muteHost(), "quorvi.host.muteHostAudio"},
        {page->remoteAudio(), "quorvi.host.remoteAudioSync"},
        {page->clipboardSync(), "quorvi.shared.clipboardSync"},
        {page->notificationSync(), "quorvi.shared.notificationSync"},
        {page->silentClick(), "quorvi.host.silentClickMode"},
        {page->hoverCursor(), "quorvi.host.hoverCursorSync"},
        {page->preventSleep(), "quorvi.host.preventDisplaySleep"},
    };
    // The rows are taken by reference because the address of a row gives its index below; a copy
    // would not lie inside the array.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        // The expected value is the opposite of whatever the box showed, so the test does not
        // depend on the default of each setting.
        const bool before = row.box->isChecked();
        // Half of them by their text, as a user who clicks the words.
        click(&row - rows < 5 ? static_cast<QWidget*>(row.box->box()) : row.box->label());
        EXPECT_EQ(row.box->isChecked(), !before);
        EXPECT_EQ(rig.settingsFile()[row.key], !before);
    }
    // One value is also read from the store itself. It is true because this setting starts off and
    // was clicked once.
    EXPECT_TRUE(rig.state->showDebugHUD()) << "the store holds what was clicked";
}

TEST_F(SettingsPages, PickersWriteTheirKeysAndShowTheStoresValue) {
    auto page = general();
    // Segments count from 0. For quality the third segment stores 2, its own index, while for the
    // frame rate below the third segment stores the rate itself, 60.
    click(page->qualityPicker()->segment(2));
    EXPECT_EQ(rig.settingsFile()["quorvi.client.defaultQualityMode"], 2);
    EXPECT_EQ(str(page->qualityDetail()->text()), "Balanced clarity (1080P · 45 FPS)");
    click(page->frameRatePicker()->segment(2));
    EXPECT_EQ(str(page->frameRatePicker()->segment(2)->text()), "60 FPS (Smooth)");
    EXPECT_EQ(rig.settingsFile()["quorvi.host.targetFPS"], 60);
    pick(page->schemePicker(), 1);
    EXPECT_EQ(rig.settingsFile()["quorvi.host.captureScheme"], "virtual");
    // The virtual scheme has its own note, and the button for moving windows back stays hidden at
    // this point.
    EXPECT_TRUE(page->schemeNote()->isVisible());
    EXPECT_FALSE(page->moveWindowsBack()->isVisible());
    // The language comes after the checks of English wording, because picking it retranslates the
    // page.
    pick(page->languagePicker(), 6);
    EXPECT_EQ(rig.settingsFile()["quorvi.shared.appLanguage"], "de");
    EXPECT_EQ(str(page->languagePicker()->itemText(6)), "Deutsch");
    // The count includes entry 0, which follows the system's language.
    EXPECT_EQ(page->languagePicker()->count(), 11);

    // A change made elsewhere shows here, and the render writes nothing.
    rig.state->setTargetFPS(30);
    // These setters go to the store directly, without a click, so only a render can bring the
    // values to the page: 30 FPS is segment 0 and low quality is segment 4.
    rig.state->setDefaultQualityMode(StreamQualityMode::low);
    settle();
    EXPECT_TRUE(page->frameRatePicker()->segment(0)->isChecked());
    EXPECT_TRUE(page->qualityPicker()->segment(4)->isChecked());
    // Rendering sets the controls from the store. If that were taken for a user's edit it would
    // write settings again, so the whole file is compared and not just one key.
    const json before = rig.settingsFile();
    page->render();
    EXPECT_EQ(rig.settingsFile(), before);
}

TEST_F(SettingsPages, AStoredFrameRateOutsideTheThreeShowsAsFortyFive) {
    {
        // The inner block closes the stream, so the text is on disk before the restart reads it.
        std::ofstream file(rig.settings->file());
        file << R"({"quorvi.host.targetFPS": 50})";
    }
    // The value was written behind the running store, so the store has to start again to pick it
    // up. The page is built after that, on the restarted state.
    rig.restart();
    auto page = general();
    // The segments stand for 30, 45 and 60. The stored 50 is none of them, and the middle one is
    // shown instead of leaving the picker with nothing chosen.
    EXPECT_TRUE(page->frameRatePicker()->segment(1)->isChecked());
    EXPECT_EQ(page->frameRatePicker()->selected(), 1);
}

TEST_F(SettingsPages, MuteHostIsDisabledWithRemoteAudioOffAndKeepsItsValue) {
    auto page = general();
    // The mute box has to start checked, or the later checks that it keeps its value would prove
    // nothing.
    ASSERT_TRUE(page->muteHost()->isChecked());
    click(page->remoteAudio()->box());
    EXPECT_FALSE(rig.state->remoteAudioEnabled());
    // The wrapper and the check box inside it are both looked at, because the label belongs to the
    // wrapper and is clickable as well.
    EXPECT_FALSE(page->muteHost()->isEnabled());
    EXPECT_FALSE(page->muteHost()->box()->isEnabled());
    EXPECT_TRUE(page->muteHost()->isChecked());
    // Its text cannot change it while disabled.
    click(page->muteHost()->label());
    // The store is asked here and not the box: the muting choice has to survive while remote audio
    // is off, so that turning it on again brings the choice back.
    EXPECT_TRUE(rig.state->muteHostAudioDuringRemote());
    click(page->remoteAudio()->box());
    EXPECT_TRUE(page->muteHost()->isEnabled());
    EXPECT_TRUE(page->muteHost()->isChecked());
}

TEST_F(SettingsPages, LaunchAtLoginShowsWhatIsReadBack) {
    auto page = general();
    ASSERT_FALSE(page->launchAtLogin()->isChecked());
    click(page->launchAtLogin()->box());
    EXPECT_TRUE(page->launchAtLogin()->isChecked());
    // The box alone could be showing the click. The desktop file in the rig's own folder proves
    // that the registration was really made.
    EXPECT_TRUE(std::filesystem::exists(rig.dir.path() / "autostart" / "quorvi.desktop"));
    click(page->launchAtLogin()->box());
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "autostart" / "quorvi.desktop"));

    // The autostart folder cannot be made: the registration fails and the box shows it off.
    std::filesystem::remove_all(rig.dir.path() / "autostart");
    // A plain file now has the folder's name, so the folder cannot be created. The old folder had
    // to be removed first, since a directory cannot be opened for writing.
    std::ofstream(rig.dir.path() / "autostart") << "not a folder";
    click(page->launchAtLogin()->box());
    // The click asked for on, but the box shows the state read back after the failed attempt, and
    // the store agrees with it.
    EXPECT_FALSE(page->launchAtLogin()->isChecked());
    EXPECT_FALSE(rig.state->launchAtLogin());
    // The match stops at the colon, because the reason that follows depends on the system.
    EXPECT_THAT(rig.state->statusLog(), HasSubstr("[Startup] Failed to update launch at login: "));
}

TEST_F(SettingsPages, EachShowingRereadsTheLoginItem) {
    auto page = general();
    ASSERT_FALSE(page->launchAtLogin()->isChecked());
    // Registered behind the page's back (another instance, the user's own file).
    std::filesystem::create_directories(rig.dir.path() / "autostart");
    // This goes to the login item service and not through the store, so the page is not told. The
    // flag is then set to false to make sure that the store's copy is out of date.
    ASSERT_TRUE(rig.launchAtLogin->setEnabled(true));
    rig.state->setLaunchAtLoginFlag(false);
    // Hiding and showing the same page again is the trigger under test; building a new page would
    // not prove that a later showing rereads the item.
    page->hide();
    page->show();
    settle();
    EXPECT_TRUE(page->launchAtLogin()->isChecked());
}

TEST_F(SettingsPages, TheUpdateSectionDrivesTheUpdater) {
    auto page = general();
    FakeAppUpdater& updater = rig.neighbours.updater;
    // The summary is set on the updater after the page was built, so the status line can only have
    // it from a later render.
    updater.setStatusSummary("Last checked: never");
    settle();
    EXPECT_EQ(str(page->versionText()->text()), "Current Version: v0.1.0");
    EXPECT_EQ(str(page->statusLine()->fullText()), "\u00B7  Last checked: never");
    EXPECT_FALSE(page->releaseButton()->isVisible());
    EXPECT_EQ(str(page->checkButton()->text()), "Check for Updates");

    // Taken before the first click, so that the two clicks together can be held to exactly one new
    // call.
    const std::size_t before = updaterCalls().size();
    click(page->checkButton());
    EXPECT_THAT(updaterCalls(), Contains("AppUpdater.checkForUpdates(manual=true, suppressPopup=false)"));
    // The fake updater leaves the check running until finishCheck is called, which is what makes
    // this state between the two observable.
    EXPECT_EQ(str(page->checkButton()->text()), "Checking...");
    EXPECT_FALSE(page->checkButton()->isEnabled());
    click(page->checkButton());
    EXPECT_EQ(updaterCalls().size(), before + 1) << "a disabled button starts no second check";

    // Finishing with a release found brings up the release button. Its click asks for the update
    // sheet, which is read from the updater and not from the page.
    updater.finishCheck(ReleaseUpdateInfo{.hasUpdate = true, .tagName = "v0.2.0"}, "Update available: v0.2.0 (current v0.1.0)");
    settle();
    EXPECT_EQ(str(page->releaseButton()->text()), "View Update / Install");
    click(page->releaseButton());
    EXPECT_TRUE(updater.showingUpdateSheet());

    // The other channel forgets the release and checks quietly; the button goes with it.
    pick(page->channelPicker(), 1);
    EXPECT_EQ(updater.channel(), UpdateChannel::beta);
    // A check that follows a channel change is marked as not manual and suppresses its pop-up,
    // unlike the one from the button above.
    EXPECT_THAT(updaterCalls(), Contains("AppUpdater.checkForUpdates(manual=false, suppressPopup=true)"));
    EXPECT_FALSE(page->releaseButton()->isVisible());
    EXPECT_EQ(str(page->channelPicker()->currentText()), "Beta (Experimental)");
    pick(page->policyPicker(), 2);
    EXPECT_EQ(updater.policy(), UpdateCheckPolicy::manualOnly);
    EXPECT_EQ(str(page->policyPicker()->currentText()), "Manual only");
}

TEST_F(SettingsPages, TheLanguagePickerRetranslatesThePage) {
    auto page = general();
    pick(page->languagePicker(), 6);
    EXPECT_EQ(languages.selection(), AppLanguage::de);
    // The expected text is built by the same lookup in the current language. On its own this would
    // also pass if everything had stayed English, so the next line rules out the English wording.
    EXPECT_EQ(str(page->versionText()->text()), L10n::f("settings.current_version", "v0.1.0"));
    EXPECT_THAT(str(page->versionText()->text()), Not(HasSubstr("Current Version")));
    pick(page->languagePicker(), 0);
    EXPECT_EQ(languages.selection(), AppLanguage::system);
    EXPECT_EQ(rig.settingsFile()["quorvi.shared.appLanguage"], "system");
    // Which language this is depends on the machine, so the label is compared with the lookup and
    // not with a fixed text.
    EXPECT_EQ(str(page->languagePicker()->itemText(0)), std::string(L10n::t("lang.follow_system")));
}

TEST_F(SettingsPages, PermissionRowsGrantAndRecheck) {
    // Both are refused in the fake first and then read by the store, so the page starts with all
    // three rows ungranted whatever the rig's defaults are.
    rig.permissions.preflight = false;
    rig.permissions.accessibility = false;
    rig.state->refreshPermission();
    auto page = security();
    for (const PermissionRowKind kind :
         {PermissionRowKind::screenRecording, PermissionRowKind::directCapture, PermissionRowKind::accessibility})
        EXPECT_TRUE(page->permission(kind).grant->isVisible());
    // The feedback line takes no room while there is nothing to say; the first Grant gives it its
    // text.
    EXPECT_FALSE(page->feedback()->isVisible());

    // Row 1's Grant leaves its help under the group.
    click(page->permission(PermissionRowKind::screenRecording).grant);
    EXPECT_FALSE(rig.state->permissionCheckFeedback().empty());
    EXPECT_TRUE(page->feedback()->isVisible());
    EXPECT_EQ(str(page->feedback()->text()), rig.state->permissionCheckFeedback());

    // Row 2 probes the windows: direct capture turns rows 1 and 2 green.
    rig.permissions.probeSucceeds = true;
    click(page->permission(PermissionRowKind::directCapture).grant);
    // The preflight answer in the fake is still false here. The successful probe alone is enough
    // to turn the screen recording row green as well.
    EXPECT_FALSE(page->permission(PermissionRowKind::screenRecording).grant->isVisible());
    EXPECT_FALSE(page->permission(PermissionRowKind::directCapture).grant->isVisible());
    EXPECT_EQ(str(page->permission(PermissionRowKind::directCapture).text->text()),
              "Direct Window Access (enumerate apps without prompts): Granted");
    // A probe of the windows says nothing about accessibility, so this row must stay as it was.
    EXPECT_TRUE(page->permission(PermissionRowKind::accessibility).grant->isVisible());

    // Granted meanwhile; Re-check reads it.
    rig.permissions.accessibility = true;
    click(page->recheck());
    EXPECT_FALSE(page->permission(PermissionRowKind::accessibility).grant->isVisible());
    EXPECT_EQ(str(page->permission(PermissionRowKind::accessibility).text->text()),
              "Accessibility (required for remote mouse, keyboard & IME): Granted");
}

TEST_F(SettingsPages, TrustedDevicesListAndRevokeAtOnce) {
    auto page = security();
    EXPECT_EQ(str(page->trustedGroup()->heading()->text()), "Trusted Passwordless Devices (0)");
    EXPECT_TRUE(page->trustedEmpty()->isVisible());
    // The last argument orders the list: phone has 9 and laptop 5, so phone comes first although
    // it is second in the core's array.
    json laptop = trustedPeer("L", "laptop", 5);
    // Only the laptop gets a device code. It is shown in groups of three digits, so 601550599
    // becomes (601 550 599), and the phone's row has no code label at all.
    laptop["device_code"] = "601550599";
    const json phone = trustedPeer("P", "phone", 9);
    StubCore::instance().script().identityJson = identityJson(json::array({laptop, phone}));
    // Changing the stub's script alone changes nothing on the page; the store has to read the
    // identity again.
    rig.state->refreshIdentitySnapshot(false);
    settle();
    EXPECT_EQ(str(page->trustedGroup()->heading()->text()), "Trusted Passwordless Devices (2)");
    EXPECT_FALSE(page->trustedEmpty()->isVisible());
    // This is an ASSERT because the lines below index both rows.
    ASSERT_EQ(page->trustedRows().size(), 2u);
    EXPECT_EQ(str(page->trustedRows()[0].name->text()), "phone") << "most recently connected first";
    EXPECT_EQ(page->trustedRows()[0].code, nullptr);
    EXPECT_EQ(str(page->trustedRows()[1].code->text()), "(601 550 599)");

    // The stub answers with whatever its script holds, so the shorter list is set before the
    // click. The read that follows the removal then finds the phone gone.
    StubCore::instance().script().identityJson = identityJson(json::array({laptop}));
    click(page->trustedRows()[0].revoke);
    EXPECT_THAT(StubCore::instance().callsOf("remove_trusted_peer"), Contains(HasSubstr("P")));
    // The rows are asked for again after the click, since the list is rebuilt and the widgets of
    // the old rows must not be used.
    ASSERT_EQ(page->trustedRows().size(), 1u);
    EXPECT_EQ(str(page->trustedRows()[0].name->text()), "laptop");
    EXPECT_EQ(rig.state->statusLog(), "Revoked trust for: phone");
}

TEST_F(SettingsPages, TheWanFieldsEditTheStoresCopyAndSave) {
    auto page = network();
    // The field and the store's copy are both emptied, so the typed characters are the whole value
    // on each side.
    page->coordField()->clear();
    rig.state->setWanCoordURL("");
    QTest::keyClicks(page->coordField(), " https://coord.test ");
    // While editing, the store keeps the text exactly as typed, spaces included. They are removed
    // on saving: the quotes in the expected JSON below sit directly against the address.
    EXPECT_EQ(rig.state->wanCoordURL(), " https://coord.test ");
    EXPECT_TRUE(StubCore::instance().callsOf("set_wan_config_json").empty()) << "nothing reaches the core before a save";
    click(page->saveButton());
    const auto saves = StubCore::instance().callsOf("set_wan_config_json");
    ASSERT_FALSE(saves.empty());
    EXPECT_THAT(saves.back(), HasSubstr("\"https://coord.test\""));

    // Use Public Servers overwrites all five with the build's defaults and saves at once.
    QTest::keyClicks(page->relayField(), "typed-unsaved");
    click(page->insecureTLS()->box());
    ASSERT_TRUE(rig.state->wanAllowInsecureTLS());
    // The count before the click, together with the ASSERT_GT below, proves that the last call
    // comes from this button and not from the earlier save.
    const std::size_t before = StubCore::instance().callsOf("set_wan_config_json").size();
    click(page->usePublicButton());
    // The relay text was typed but not saved. It is thrown away, as is the insecure TLS choice,
    // which goes out as false.
    EXPECT_EQ(rig.state->wanRelayURL().find("typed-unsaved"), std::string::npos);
    const auto after = StubCore::instance().callsOf("set_wan_config_json");
    ASSERT_GT(after.size(), before);
    EXPECT_THAT(after.back(), HasSubstr("http://127.0.0.1:1"));
    EXPECT_THAT(after.back(), HasSubstr("\"allow_insecure_tls\":false"));
    EXPECT_THAT(after.back(), HasSubstr("\"enable_public_fallback\":true"));
}

// Every text the accessibility interfaces of the widget tree hand out.
void collectAccessibleTexts(QAccessibleInterface* node, std::vector<std::string>& texts, int depth = 0) {
    // A child can be null, and the depth limit ends the walk even if the tree were to lead back
    // into itself.
    if (!node || depth > 40) return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                                         QAccessible::Help, QAccessible::Accelerator})
        texts.push_back(str(node->text(kind)));
    // A text interface can hand out content by range and by line, and these are separate paths, so
    // a masked name or value would not prove that both are masked.
    if (QAccessibleTextInterface* text = node->textInterface()) {
        texts.push_back(str(text->text(0, text->characterCount())));
        int start = 0, end = 0;
        texts.push_back(str(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end)));
    }
    if (QAccessibleValueInterface* value = node->valueInterface()) texts.push_back(str(value->currentValue().toString()));
    for (int i = 0; i < node->childCount(); ++i) collectAccessibleTexts(node->child(i), texts, depth + 1);
}

TEST_F(SettingsPages, TheTokenNeverReachesTheScreenOrTheAccessibilityTree) {
    auto page = network();
    QTest::keyClicks(page->tokenField(), "s3cret-relay-token");
    settle();
    // The real token has to reach the store; otherwise the checks below would pass simply because
    // nothing was typed.
    EXPECT_EQ(rig.state->wanRelayAuthToken(), "s3cret-relay-token");
    EXPECT_NE(page->tokenField()->displayText(), page->tokenField()->text());
    std::vector<std::string> texts;
    collectAccessibleTexts(QAccessible::queryAccessibleInterface(page.get()), texts);
    // An empty walk would pass the loop below without checking anything, for example if no
    // interface was found for the page.
    EXPECT_GT(texts.size(), 50u);
    // The search is for the start of the token, so a shortened form of it is caught too.
    for (const std::string& text : texts) EXPECT_THAT(text, Not(HasSubstr("s3cret"))) << text;
    // Nor its tooltip, placeholder or a render.
    page->render();
    EXPECT_THAT(str(page->tokenField()->toolTip() + page->tokenField()->placeholderText()), Not(HasSubstr("s3cret")));
}

TEST_F(SettingsPages, CopyingThePromptOpensTheRepositoryAndShowsTheMarkFor2_5Seconds) {
    auto page = network();
    click(page->copyAndOpenButton());
    const std::string clipboard = rig.pasteboard.text.value_or("");
    EXPECT_THAT(clipboard, HasSubstr("https://source.example.test/quorvi"));
    EXPECT_EQ(clipboard, L10n::f("net.selfhost_prompt", "https://source.example.test/quorvi"));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://source.example.test/quorvi"});
    EXPECT_EQ(rig.state->statusLog(), "[Self-Host] Copied AI deploy prompt and opened GitHub");
    EXPECT_TRUE(page->copiedMark()->isVisible());
    rig.timers.advance(1s);
    // This second click comes 1 s after the first and does not prolong the mark: 1000 + 1499 ms
    // later it is still there, and the next 1 ms completes 2.5 s from the first click.
    click(page->copyPromptButton());
    // The other button copies the same prompt but opens nothing, so the count stays at one.
    EXPECT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(rig.state->statusLog(), "[Self-Host] Copied AI deploy prompt to clipboard");
    rig.timers.advance(1499ms);
    EXPECT_TRUE(page->copiedMark()->isVisible());
    rig.timers.advance(1ms);
    EXPECT_FALSE(page->copiedMark()->isVisible());

    // A click on the prompt box is Copy & Open.
    click(page->promptText());
    EXPECT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(str(page->promptBox()->toolTip()), "Copy AI deploy prompt and open GitHub (https://source.example.test/quorvi)");
}

// An "&" in a button's or a group's text is shown, never taken for a shortcut mark.
TEST_F(SettingsPages, AmpersandsAreShownAsWritten) {
    auto page = network();
    // Gives the name that assistive technology reads, or an empty string if the widget has no
    // interface, so that the comparison fails instead of crashing.
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        return node ? str(node->text(QAccessible::Name)) : std::string();
    };
    EXPECT_EQ(name(page->copyAndOpenButton()), "Copy & Open GitHub");
    auto settings = general();
    // The visible title is a label of its own inside the group, so the title and the group's
    // accessible name are checked separately.
    EXPECT_EQ(str(settings->findChild<QLabel*>("quorvi.settings.startupGroup.title")->text()), "Startup & Auto-Host");
    EXPECT_EQ(name(settings->findChild<QGroupBox*>("quorvi.settings.startupGroup")), "Startup & Auto-Host");
}

TEST_F(SettingsPages, WithoutARepositoryAddressThePromptIsOnlyCopied) {
    for (const char* address : {"", "not a url", "file:///etc/passwd", "javascript:alert(1)", "-https://x.test"}) {
        SCOPED_TRACE(address);
        auto page = network(address);
        click(page->copyAndOpenButton());
        // The opener is shared by all rounds of the loop, so an empty list here also covers the
        // addresses before this one.
        EXPECT_TRUE(opener.opened.empty());
        EXPECT_EQ(rig.state->statusLog(), "[Self-Host] Copied AI deploy prompt to clipboard");
        // The address still goes into the copied prompt as it was given; it is only kept away from
        // the opener.
        EXPECT_EQ(rig.pasteboard.text.value_or(""), L10n::f("net.selfhost_prompt", address));
    }
}

// A stream of log lines redraws the log page only: the frame and the other pages show none of them.
TEST_F(SettingsPages, NewLogLinesRedrawOnlyTheLogPage) {
    WorkspaceMainView frame(*rig.state, SteadyClock::system(), {});
    frame.show();
    auto settings = general();
    auto permissions = security();
    auto logs = network();
    settle();
    // The counts are taken after everything has been shown and has settled, so the renders of the
    // first showing are not counted against the log lines.
    const int frameRenders = frame.body()->refresh().renders();
    const int settingsRenders = settings->refresh().renders();
    const int permissionRenders = permissions->refresh().renders();
    const int logRenders = logs->refresh().renders();
    const int rows = logs->logModel().rowCount();
    // Settling after each line keeps the 20 lines from being merged into fewer renders, which is
    // what the lower bound of 20 below relies on.
    for (int i = 0; i < 20; ++i) {
        rig.logger->info("T", "line " + std::to_string(i));
        settle();
    }
    EXPECT_EQ(logs->logModel().rowCount(), rows + 20);
    EXPECT_GE(logs->refresh().renders(), logRenders + 20);
    EXPECT_EQ(frame.body()->refresh().renders(), frameRenders);
    EXPECT_EQ(settings->refresh().renders(), settingsRenders);
    EXPECT_EQ(permissions->refresh().renders(), permissionRenders);
}

TEST_F(SettingsPages, TheLogListFiltersClearsAndFollowsTheNewestLine) {
    // Every tenth line is an error: 0, 10, up to 110. That makes 12, the number of rows expected
    // once the filter shows errors only.
    for (int i = 0; i < 120; ++i) rig.logger->log(i % 10 == 0 ? QuorviLogLevel::error : QuorviLogLevel::debug, "T",
                                                  "line " + std::to_string(i));
    settle();
    auto page = network();
    QListView* list = page->logList();
    const int entries = static_cast<int>(rig.state->logEntries().size());
    EXPECT_EQ(page->logModel().rowCount(), entries);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "the first showing starts at the top";
    // The list has to overflow its view, or top and bottom would be the same place and the check
    // for following would say nothing.
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);

    rig.logger->info("T", "newest");
    settle();
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum()) << "a shown new line is followed";

    pick(page->levelPicker(), 3);
    EXPECT_EQ(str(page->levelPicker()->currentText()), "Errors (ERROR)");
    EXPECT_EQ(rig.state->selectedLogLevel(), QuorviLogLevel::error);
    EXPECT_EQ(page->logModel().rowCount(), 12);
    for (int row = 0; row < page->logModel().rowCount(); ++row)
        EXPECT_THAT(str(page->logModel().data(page->logModel().index(row), Qt::DisplayRole).toString()), HasSubstr("[ERROR]"));
    // A line below the filter neither shows nor moves the list the user scrolled.
    pick(page->levelPicker(), 1);
    // The debug lines are filtered out now, so enough info lines are added for the list to
    // overflow again.
    for (int i = 0; i < 100; ++i) rig.logger->info("T", "info " + std::to_string(i));
    settle();
    ASSERT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    // Position 2 must be neither the top nor the bottom; only then does a list that stays there
    // differ from one that followed.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 2);
    list->verticalScrollBar()->setValue(2);
    const int rows = page->logModel().rowCount();
    rig.logger->log(QuorviLogLevel::debug, "T", "hidden");
    settle();
    EXPECT_EQ(page->logModel().rowCount(), rows);
    EXPECT_EQ(list->verticalScrollBar()->value(), 2);
    // A shown one scrolls to the bottom even so.
    rig.logger->warn("T", "shown");
    settle();
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

    pick(page->levelPicker(), 0);
    click(page->clearButton());
    // Clearing reports itself, so one line is left. The second click takes that line away and adds
    // none.
    ASSERT_EQ(page->logModel().rowCount(), 1);
    EXPECT_THAT(str(page->logModel().data(page->logModel().index(0), Qt::DisplayRole).toString()),
                HasSubstr("[Logs] Cleared diagnostic logs"));
    click(page->clearButton());
    EXPECT_EQ(page->logModel().rowCount(), 0);

    click(page->revealButton());
    EXPECT_FALSE(rig.fileReveal.calls.empty());
    // The report has its own heading, so it can be copied even with the log empty.
    click(page->copyReportButton());
    EXPECT_THAT(rig.pasteboard.text.value_or(""), HasSubstr("=== Quorvi Diagnostic Report ==="));
}

}  // namespace
}  // namespace quorvi::app::testing
