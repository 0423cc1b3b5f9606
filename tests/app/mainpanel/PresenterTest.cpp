// The main panel's presenters as tables: the sidebar's brand block, tabs, devices badge and status
// card, the header, the status bar and the device editor's form, in English unless a row says.
#include "app/devicebook/views/DeviceEditorPresenter.hpp"
#include "app/mainwindow/BottomStatusBarPresenter.hpp"
#include "app/mainwindow/SidebarRailPresenter.hpp"
#include "app/mainwindow/TopToolbarHeaderPresenter.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using l10ntest::LanguageScope;

// One case of the badge. An empty text means that no badge is expected, and the tone and tip of
// such a row are not looked at.
struct BadgeRow {
    const char* name;
    std::int64_t devices, online, connected;
    std::optional<std::string> text;
    std::string_view tone;
    std::string tip;
};

// With nobody online the badge shows the total alone in grey, as in "5". As soon as one device is
// online it becomes online/total in green, as in "2/5". The connected count appears only in the
// tip.
TEST(SidebarRailPresenter, DevicesBadgeFollowsTheBookAndTheOnlineCount) {
    const LanguageScope english(AppLanguage::en);
    const BadgeRow rows[] = {
        {"no devices, no badge", 0, 0, 0, std::nullopt, {}, {}},
        {"five, none online", 5, 0, 0, "5", "grey", "0 online / 5 total (0 connected)"},
        {"two of five, one connected", 5, 2, 1, "2/5", "green", "2 online / 5 total (1 connected)"},
        {"one of one", 1, 1, 0, "1/1", "green", "1 online / 1 total (0 connected)"},
    };
    for (const BadgeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SidebarRailModel model = present(SidebarRailInputs{
            .deviceCount = row.devices, .onlineDeviceCount = row.online, .connectedHostCount = row.connected});
        // Fatal on a mismatch, because the lines below read through the optional and may do so
        // only when the badge exists.
        ASSERT_EQ(model.devicesBadge.has_value(), row.text.has_value());
        if (!row.text) continue;
        EXPECT_EQ(model.devicesBadge->text, *row.text);
        EXPECT_EQ(model.devicesBadge->tone, row.tone);
        EXPECT_EQ(model.devicesBadge->tip, row.tip);
    }
}

// The counts 5, 2 and 1 are different single digits, so each can be found in the tip without
// knowing the words around it. That makes one check serve ten languages.
TEST(SidebarRailPresenter, DevicesBadgeTipInEveryLanguage) {
    for (int i = 0; i < 10; ++i) {
        const auto language = static_cast<ResolvedLanguage>(i);
        const LanguageScope scope(language);
        const SidebarRailModel model =
            present(SidebarRailInputs{.deviceCount = 5, .onlineDeviceCount = 2, .connectedHostCount = 1});
        ASSERT_TRUE(model.devicesBadge);
        const std::string& tip = model.devicesBadge->tip;
        SCOPED_TRACE(tip);
        // A "%d" still in the tip would mean that a translation has more placeholders than values
        // were filled in.
        EXPECT_EQ(tip.find("%d"), std::string::npos);
        // Every translation has to keep the order online, total, connected. find returns the
        // largest possible value for a missing digit, so a tip without the 2 fails here and one
        // without the 5 fails on the next line.
        EXPECT_LT(tip.find('2'), tip.find('5'));
        EXPECT_LT(tip.find('5'), tip.find('1'));
        // A language that fell back to the English sentence would pass the digit checks, so equal
        // text is refused for the other nine.
        if (language != ResolvedLanguage::en) {
            EXPECT_NE(tip, "2 online / 5 total (1 connected)");
        }
    }
}

// A "v" is put in front unless a lowercase one is already there. The test is case-sensitive: "V1"
// counts as having none and becomes "vV1".
TEST(SidebarRailPresenter, VersionLineTakesOneLeadingV) {
    const std::pair<const char*, const char*> rows[] = {
        {"0.3.0", "v0.3.0"}, {"v0.3.0", "v0.3.0"}, {"0.10.9-exp.2", "v0.10.9-exp.2"}, {"V1", "vV1"}};
    for (const auto& [version, shown] : rows) {
        EXPECT_EQ(present(SidebarRailInputs{.version = version}).versionText, shown);
        EXPECT_EQ(present(SidebarRailInputs{.version = version}).productName, "Quorvi");
    }
}

TEST(SidebarRailPresenter, UpdateNoticeOnlyForANewerRelease) {
    const LanguageScope english(AppLanguage::en);
    const SidebarRailModel none = present(SidebarRailInputs{});
    EXPECT_FALSE(none.updatePill);
    EXPECT_EQ(none.tagline, "Your work companion. Free forever.");
    // The flag alone decides: a known tag name without it gives no notice, so the tag may stay
    // filled after the user is up to date.
    EXPECT_FALSE(present(SidebarRailInputs{.releaseHasUpdate = false, .releaseTagName = "v9.0.0"}).updatePill);
    const SidebarRailModel newer = present(SidebarRailInputs{.releaseHasUpdate = true, .releaseTagName = "v9.0.0"});
    ASSERT_TRUE(newer.updatePill);
    EXPECT_EQ(*newer.updatePill, "New v9.0.0 · Update");
}

// The check page is selected because it is neither first nor last, so a selection stuck at either
// end would show. The loop then expects exactly one selected tab, index 2, and exactly one
// divider, index 3.
TEST(SidebarRailPresenter, SixTabsInOrderDividerBeforeSecurity) {
    const LanguageScope english(AppLanguage::en);
    const SidebarRailModel model = present(SidebarRailInputs{.selectedTab = SidebarTab::linkDiagnostics});
    const std::vector<std::string> titles = {"Remote Control",    "Devices",        "Link Check",
                                             "Security & Access", "Network & Logs", "Settings"};
    // Fatal on a mismatch, since the loop indexes both lists by the expected titles and would run
    // past a shorter one.
    ASSERT_EQ(model.tabs.size(), titles.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(model.tabs[i].title, titles[i]);
        EXPECT_EQ(model.tabs[i].tab, kAllSidebarTabs[i]);
        EXPECT_EQ(model.tabs[i].selected, i == 2);
        EXPECT_EQ(model.tabs[i].dividerBefore, i == 3) << i;
    }
    EXPECT_EQ(model.tabs[0].symbol, "desktopcomputer.and.arrow.down");
    EXPECT_EQ(model.tabs[5].symbol, "gearshape");
}

// One case of the status card. The host dot, its text, the button and its prominence follow
// hosting. The session dot, the summary and the Disconnect All button follow the connected count.
struct CardRow {
    const char* name;
    bool hosting;
    std::int64_t connected, windows;
    std::string_view hostDot;
    const char* hostText;
    const char* button;
    bool prominent;
    std::string_view sessionDot;
    const char* summary;
    bool disconnectAll;
};

TEST(SidebarRailPresenter, StatusCardFollowsHostingAndConnectedSessions) {
    const LanguageScope english(AppLanguage::en);
    // The last row uses 2 hosts and 3 windows, so swapped numbers in the summary would show. It
    // also has hosting off, which proves that open sessions leave the host half of the card alone.
    const CardRow rows[] = {
        {"idle", false, 0, 0, "orange", "Host Mode: Off", "Start", true, "grey", "Active: 0 host(s) · 0 win", false},
        {"hosting", true, 0, 0, "green", "Host Mode: On", "Stop", false, "grey", "Active: 0 host(s) · 0 win", false},
        {"two connected", false, 2, 3, "orange", "Host Mode: Off", "Start", true, "blue", "Active: 2 host(s) · 3 win",
         true},
    };
    for (const CardRow& row : rows) {
        SCOPED_TRACE(row.name);
        const SidebarRailModel model = present(SidebarRailInputs{
            .connectedHostCount = row.connected, .totalOpenRemoteWindows = row.windows, .isHostRunning = row.hosting});
        EXPECT_EQ(model.hostDotTone, row.hostDot);
        EXPECT_EQ(model.hostText, row.hostText);
        EXPECT_EQ(model.hostButtonText, row.button);
        EXPECT_EQ(model.hostButtonProminent, row.prominent);
        EXPECT_EQ(model.sessionDotTone, row.sessionDot);
        EXPECT_EQ(model.sessionSummary, row.summary);
        EXPECT_EQ(model.disconnectAllText.has_value(), row.disconnectAll);
        if (row.disconnectAll) {
            EXPECT_EQ(*model.disconnectAllText, "Disconnect All");
        }
    }
}

TEST(TopToolbarHeaderPresenter, TitleSubtitleAndAddDeviceOnTwoTabs) {
    const LanguageScope english(AppLanguage::en);
    for (const SidebarTab tab : kAllSidebarTabs) {
        const TopToolbarHeaderModel model = present(TopToolbarHeaderInputs{.selectedTab = tab});
        EXPECT_EQ(model.title, sidebarTabTitle(tab));
        EXPECT_FALSE(model.subtitle.empty());
        // A lookup that handed back its own key would pass the check for non-empty text, so the
        // key, which is the title's key plus ".sub", is ruled out too.
        EXPECT_NE(model.subtitle, std::string(sidebarTabTitleKey(tab)) + ".sub");
        // Only the two pages named here offer Add Device. The comparison below also fails if
        // another tab gains the button.
        const bool lists = tab == SidebarTab::remoteHome || tab == SidebarTab::deviceList;
        ASSERT_EQ(model.addDeviceText.has_value(), lists) << sidebarTabRaw(tab);
        if (lists) {
            EXPECT_EQ(*model.addDeviceText, "Add Device");
        }
    }
    EXPECT_EQ(present(TopToolbarHeaderInputs{.selectedTab = SidebarTab::linkDiagnostics}).subtitle,
              "Select a saved device to diagnose lag, latency spikes, blurry text, and routing bottlenecks");
}

TEST(BottomStatusBarPresenter, DotGreenWhileHostingOrConnected) {
    const LanguageScope english(AppLanguage::en);
    // All four combinations of hosting and connected: one of them being true is enough for green,
    // and grey is left for neither.
    const std::tuple<bool, std::int64_t, std::string_view> rows[] = {
        {false, 0, "grey"}, {true, 0, "green"}, {false, 1, "green"}, {true, 3, "green"}};
    for (const auto& [hosting, connected, tone] : rows) {
        const BottomStatusBarModel model = present(
            BottomStatusBarInputs{.isHostRunning = hosting, .connectedHostCount = connected, .statusLog = "line"});
        EXPECT_EQ(model.dotTone, tone);
        EXPECT_EQ(model.statusText, "line");
        EXPECT_EQ(model.copyLogsText, "Copy Logs");
    }
}

// The whole text must be a number from 0 to 65535, with at most one sign in front, or the port
// becomes 39481. So "+22" gives 22, "-0" gives 0 and "0080" gives 80, while "-5", "65536" and the
// twenty nines are out of range. Blanks are not trimmed, and "1e3" fails on what follows the 1.
TEST(DeviceEditorPresenter, PortAsTyped) {
    const std::pair<const char*, std::uint16_t> rows[] = {
        {"8080", 8080}, {"", 39481},   {"abc", 39481}, {"70000", 39481}, {" 80", 39481}, {"80 ", 39481},
        {"-5", 39481},  {"+22", 22},   {"0", 0},       {"65535", 65535}, {"65536", 39481}, {"+", 39481},
        {"-", 39481},   {"++1", 39481}, {"0080", 80},  {"99999999999999999999", 39481}, {"-0", 0}, {"1e3", 39481},
    };
    // The quotes in the message make leading and trailing blanks visible, as in " 80".
    for (const auto& [text, port] : rows) EXPECT_EQ(parseEditorPort(text), port) << '"' << text << '"';
}

TEST(DeviceEditorPresenter, FormFromASavedDeviceOrTheDefaults) {
    const DeviceEditorForm fresh = initialEditorForm(std::nullopt);
    EXPECT_EQ(fresh.portText, "39481");
    // The form holds the stored tag, not its translation, so the default is the same string
    // whatever language is shown.
    EXPECT_EQ(fresh.groupTag, "常用");
    EXPECT_FALSE(fresh.isFavorite);
    EXPECT_TRUE(fresh.alias.empty() && fresh.target.empty() && fresh.savedPassword.empty() && fresh.notes.empty());

    const DeviceEditorForm saved = initialEditorForm(ManagedRemoteDevice{.id = "d1", .alias = "Office", .target = "601550599",
        .savedPassword = "pw", .port = 8080, .groupTag = "办公", .isFavorite = true, .notes = "n"});
    // A nine-digit code is grouped in threes for reading. Saving has to undo this, as checked
    // below, or the blanks would end up in the stored target.
    EXPECT_EQ(saved.target, "601 550 599");
    EXPECT_EQ(saved.portText, "8080");
    EXPECT_EQ(saved.groupTag, "办公");
    EXPECT_FALSE(saved.isSavedPasswordRevealed);
    // The way back from form to values: the grouped target loses its blanks, the port text becomes
    // a number again, and the remaining fields come through unchanged.
    const ManagedDeviceUpdate back = editorSaveValues(saved);
    EXPECT_EQ(back.target, "601550599");
    EXPECT_EQ(back.port, 8080);
    EXPECT_EQ(back.alias, "Office");
    EXPECT_EQ(back.savedPassword, "pw");
    EXPECT_EQ(back.groupTag, "办公");
    EXPECT_TRUE(back.isFavorite);
    EXPECT_EQ(back.notes, "n");
    // The form carries no id, so the values do not say which device they belong to. Code that
    // saves an edit has to know the device by other means.
    EXPECT_FALSE(back.id);
}

// Blanks, tabs and hyphens do not count towards a target, so "- - -" leaves nothing and Save stays
// off. One remaining character is enough, as "6" shows.
TEST(DeviceEditorPresenter, SaveNeedsATargetThatSanitisesToSomething) {
    const std::pair<const char*, bool> rows[] = {
        {"", false}, {"   ", false}, {"- - -", false}, {"\t", false}, {"6", true}, {"host.example", true}, {" a ", true}};
    for (const auto& [target, enabled] : rows) {
        DeviceEditorInputs in{.form = initialEditorForm(std::nullopt)};
        // Only the target changes from the defaults, so the enabled rows also prove that alias,
        // password and notes may stay empty.
        in.form.target = target;
        EXPECT_EQ(present(in).saveEnabled, enabled) << '"' << target << '"';
    }
}

TEST(DeviceEditorPresenter, GroupPresetsAndATagOutsideThem) {
    const LanguageScope english(AppLanguage::en);
    DeviceEditorInputs in{.form = initialEditorForm(std::nullopt)};
    DeviceEditorModel model = present(in);
    ASSERT_EQ(model.groupOptions.size(), 4u);
    EXPECT_EQ(model.groupOptions[0].tag, "常用");
    EXPECT_EQ(model.groupOptions[0].text, "Frequent");
    EXPECT_EQ(model.groupOptions[3].tag, "服务器");
    EXPECT_EQ(model.groupOptions[3].text, "Server");
    // Index 0 is a real selection, the first preset. "Nothing selected" is an empty optional, as
    // checked further down, so the two must not be confused by testing for zero.
    EXPECT_EQ(model.selectedGroup, 0);
    // A tag outside the presets selects none of them but is still saved as it stands, so opening
    // and saving such a device does not move it to another group.
    in.form.groupTag = "Lab";
    EXPECT_FALSE(present(in).selectedGroup);
    EXPECT_EQ(editorSaveValues(in.form).groupTag, "Lab");
}

TEST(DeviceEditorPresenter, TitlesAndTheEyeButton) {
    const LanguageScope english(AppLanguage::en);
    DeviceEditorInputs in{.form = initialEditorForm(std::nullopt)};
    EXPECT_EQ(present(in).title, "Add Remote Device");
    EXPECT_EQ(present(in).eyeSymbol, "eye");
    EXPECT_EQ(present(in).eyeHelp, "Show password");
    // Two independent inputs change together here: editing switches the title, and the revealed
    // flag switches the eye's symbol and help text, which name what the next click does.
    in.editing = true;
    in.form.isSavedPasswordRevealed = true;
    EXPECT_EQ(present(in).title, "Edit Remote Device");
    EXPECT_EQ(present(in).eyeSymbol, "eye.slash");
    EXPECT_EQ(present(in).eyeHelp, "Hide password");
    EXPECT_EQ(present(in).saveText, "Save Device");
    EXPECT_EQ(present(in).cancelText, "Cancel");
}

}  // namespace
}  // namespace quorvi::app
