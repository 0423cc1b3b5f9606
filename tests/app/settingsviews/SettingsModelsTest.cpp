// What the settings pages show as plain values: the general page's version, update row and notes,
// the permission rows and trust list, the live log's rows under a filter as entries come and go,
// and the self-host prompt's mark on manual timers.
#include "app/settingsviews/GeneralSettingsPresenter.hpp"
#include "app/settingsviews/LogListModel.hpp"
#include "app/settingsviews/PromptCopiedMark.hpp"
#include "app/settingsviews/SecurityAndPermissionsPresenter.hpp"
#include "app/support/ManualTimers.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

#include <QColor>

namespace quorvi::app::testing {
namespace {

using l10ntest::LanguageScope;
using namespace std::chrono_literals;

// Only a lowercase v at the start stops the prefix: "V1.0" becomes "vV1.0", "vv2" keeps both
// letters, and an empty version still gives "v".
TEST(GeneralSettingsPresenter, TheVersionGetsOneLeadingV) {
    LanguageScope english{AppLanguage::en};
    const struct {
        const char* version;
        const char* shown;
    } rows[] = {{"0.1.0", "v0.1.0"}, {"v0.1.0", "v0.1.0"}, {"vv2", "vv2"}, {"V1.0", "vV1.0"}, {"", "v"}};
    for (const auto& row : rows) {
        EXPECT_EQ(displayVersion(row.version), row.shown) << row.version;
        EXPECT_EQ(present(GeneralSettingsInputs{.version = row.version}).versionText,
                  std::string("Current Version: ") + row.shown);
    }
}

// Two independent inputs drive the row: the release sets the tone and the release button, the
// running check sets the check button's text and whether it can be pressed. The last case combines
// them to show that a check in progress does not hide a newer release.
TEST(GeneralSettingsPresenter, TheUpdateRowFollowsTheReleaseAndTheCheck) {
    LanguageScope english{AppLanguage::en};
    const struct {
        const char* name;
        std::optional<ReleaseUpdateInfo> release;
        bool checking;
        const char* tone;
        std::optional<std::string> releaseButton;
        const char* checkButton;
        bool checkEnabled;
    } rows[] = {
        {"no release yet", std::nullopt, false, "secondary", std::nullopt, "Check for Updates", true},
        {"not newer", ReleaseUpdateInfo{.hasUpdate = false, .tagName = "v0.1.0"}, false, "secondary", "Release Notes",
         "Check for Updates", true},
        {"newer", ReleaseUpdateInfo{.hasUpdate = true, .tagName = "v0.2.0"}, false, "orange", "View Update / Install",
         "Check for Updates", true},
        {"checking", std::nullopt, true, "secondary", std::nullopt, "Checking...", false},
        {"checking with a newer one", ReleaseUpdateInfo{.hasUpdate = true, .tagName = "v0.2.0"}, true, "orange", "View Update / Install",
         "Checking...", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GeneralSettingsModel model = present(GeneralSettingsInputs{
            .version = "0.1.0", .releaseInfo = row.release, .isChecking = row.checking, .statusSummary = "Up to date (v0.1.0)"});
        // The summary is passed through as given, behind a middle dot and two spaces, whatever the
        // release and check say.
        EXPECT_EQ(model.statusLine, "\u00B7  Up to date (v0.1.0)");
        EXPECT_EQ(model.statusTone, row.tone);
        EXPECT_EQ(model.releaseButtonText, row.releaseButton);
        EXPECT_EQ(model.checkButtonText, row.checkButton);
        EXPECT_EQ(model.checkButtonEnabled, row.checkEnabled);
    }
}

// The note follows the chosen scheme, and within virtualDisplay the fallback flag picks the orange
// text over the secondary one. Moving windows back follows effectiveUseVirtualDisplay instead, so
// choosing the scheme is not enough to offer it.
TEST(GeneralSettingsPresenter, TheSchemeNoteAndMoveBackFollowTheHost) {
    LanguageScope english{AppLanguage::en};
    const struct {
        const char* name;
        CaptureScheme scheme;
        bool effectiveVirtual;
        bool wanFallback;
        std::optional<std::string> note;
        const char* tone;
        bool moveBack;
    } rows[] = {
        {"main display", CaptureScheme::mainScreen, false, false, std::nullopt, "", false},
        {"main display, a stale fallback flag", CaptureScheme::mainScreen, false, true, std::nullopt, "", false},
        {"virtual, no LAN client", CaptureScheme::virtualDisplay, false, false,
         "Active only on direct physical LAN connections; remote WAN sessions automatically fall back to Main "
         "Display mode.",
         "secondary", false},
        {"virtual, a client outside the LAN", CaptureScheme::virtualDisplay, false, true,
         "Current session is outside physical LAN — automatically fell back to Main Display mode (Mode C is "
         "LAN-only).",
         "orange", false},
        {"virtual, hosting a LAN client", CaptureScheme::virtualDisplay, true, false,
         "Active only on direct physical LAN connections; remote WAN sessions automatically fall back to Main "
         "Display mode.",
         "secondary", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GeneralSettingsModel model = present(GeneralSettingsInputs{.captureScheme = row.scheme,
                                                                         .effectiveUseVirtualDisplay = row.effectiveVirtual,
                                                                         .isVirtualDisplayFallbackForWan = row.wanFallback});
        EXPECT_EQ(model.schemeNote, row.note);
        // Without a note the tone has no meaning, so the empty tone in those rows is not compared.
        if (row.note) {
            EXPECT_EQ(model.schemeNoteTone, row.tone);
        }
        EXPECT_EQ(model.showsMoveWindowsBack, row.moveBack);
    }
}

TEST(GeneralSettingsPresenter, FrameRateQualityDetailAndMuteHost) {
    LanguageScope english{AppLanguage::en};
    // 30, 45 and 60 map to the indexes 0, 1 and 2; a rate outside these, such as 50 or 0, falls
    // back to index 1, the one for 45.
    for (const auto& [fps, index] : std::vector<std::pair<std::int64_t, int>>{{30, 0}, {45, 1}, {60, 2}, {50, 1}, {0, 1}})
        EXPECT_EQ(present(GeneralSettingsInputs{.targetFPS = fps}).frameRateIndex, index) << fps;
    EXPECT_EQ(present(GeneralSettingsInputs{.defaultQualityMode = StreamQualityMode::high}).qualityDetail,
              "Crisp HD (up to 2560P · 60 FPS)");
    EXPECT_EQ(present(GeneralSettingsInputs{.defaultQualityMode = StreamQualityMode::low}).qualityDetail,
              "Ultra-low bitrate (540P · 24 FPS)");
    // Muting the host can be chosen only while remote audio is on.
    EXPECT_FALSE(present(GeneralSettingsInputs{.remoteAudioEnabled = false}).muteHostEnabled);
    EXPECT_TRUE(present(GeneralSettingsInputs{.remoteAudioEnabled = true}).muteHostEnabled);
}

// Sets just the three fields the trust list is checked on; the others keep their defaults.
TrustedPeerModel peer(std::string id, std::string name, std::string code) {
    TrustedPeerModel model;
    model.device_id = std::move(id);
    model.device_name = std::move(name);
    model.device_code = std::move(code);
    return model;
}

// Direct capture also satisfies the screen recording row, but not the other way round: with only
// direct capture both rows are granted, with only screen recording the direct capture row stays
// open.
TEST(SecurityAndPermissionsPresenter, PermissionRows) {
    LanguageScope english{AppLanguage::en};
    const struct {
        const char* name;
        bool screen, direct, accessibility;
        std::array<bool, 3> granted;
    } rows[] = {
        {"nothing", false, false, false, {false, false, false}},
        {"direct capture only: screen recording counts", false, true, false, {true, true, false}},
        {"screen recording only", true, false, true, {true, false, true}},
        {"accessibility missing", true, true, false, {true, true, false}},
        {"everything", true, true, true, {true, true, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SecurityAndPermissionsModel model = present(SecurityAndPermissionsInputs{
            .hasScreenRecordingPermission = row.screen,
            .hasDirectCapturePermission = row.direct,
            .hasAccessibilityPermission = row.accessibility});
        ASSERT_EQ(model.permissions.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // The rows come in the order of the PermissionRowKind values, so reordering that enum
            // or the rows alone breaks this check.
            EXPECT_EQ(model.permissions[i].kind, static_cast<PermissionRowKind>(i));
            EXPECT_EQ(model.permissions[i].granted, row.granted[i]) << i;
            // A row offers the grant button exactly when its permission is missing, by the same
            // rule as the granted state above.
            EXPECT_EQ(model.permissions[i].showsGrant, !row.granted[i]) << i;
        }
    }
    // Accessibility is left out here and counts as not granted, while the two permissions that are
    // set give the granted wording.
    const SecurityAndPermissionsModel missing = present(SecurityAndPermissionsInputs{
        .hasScreenRecordingPermission = true, .hasDirectCapturePermission = true});
    EXPECT_EQ(missing.permissions[2].text, "Accessibility (required for remote mouse, keyboard & IME): Not Granted");
    EXPECT_EQ(missing.permissions[0].text, "Screen Recording (required to capture windows): Granted");
    EXPECT_FALSE(missing.feedback);
    EXPECT_EQ(present(SecurityAndPermissionsInputs{.permissionCheckFeedback = "No XTEST"}).feedback, "No XTEST");
}

// The peers are given as B, A, C and must come out that way, so the presenter may not sort by id
// or name. A nine-digit code is grouped in threes, an eight-character one is kept whole, and an
// empty one gives no code at all rather than empty brackets.
TEST(SecurityAndPermissionsPresenter, TheTrustListInTheStoresOrder) {
    LanguageScope english{AppLanguage::en};
    const SecurityAndPermissionsModel empty = present(SecurityAndPermissionsInputs{});
    EXPECT_EQ(empty.trustedTitle, "Trusted Passwordless Devices (0)");
    EXPECT_EQ(empty.trustedEmpty, "No trusted devices yet. Devices that connect and are trusted will appear here.");
    EXPECT_TRUE(empty.trusted.empty());

    const SecurityAndPermissionsModel listed = present(SecurityAndPermissionsInputs{
        .trustedPeers = {peer("B", "newest", "601550599"), peer("A", "no code", ""), peer("C", "strong", "AB3D5FGH")}});
    EXPECT_EQ(listed.trustedTitle, "Trusted Passwordless Devices (3)");
    // The text for an empty list must be absent, not merely blank, once there is a peer.
    EXPECT_FALSE(listed.trustedEmpty);
    ASSERT_EQ(listed.trusted.size(), 3u);
    EXPECT_EQ(listed.trusted[0].deviceID, "B");
    EXPECT_EQ(listed.trusted[0].name, "newest");
    EXPECT_EQ(listed.trusted[0].code, "(601 550 599)");
    EXPECT_EQ(listed.trusted[1].name, "no code");
    EXPECT_FALSE(listed.trusted[1].code);
    EXPECT_EQ(listed.trusted[2].code, "(AB3D5FGH)");
}

QuorviLogEntry entry(std::uint64_t id, QuorviLogLevel level) {
    return QuorviLogEntry{.id = id, .level = level, .category = "T", .formatted = "line " + std::to_string(id)};
}

// Reads the ids through rowCount() and data(), as a view would, so the tests check what the model
// exposes and not its inner storage.
std::vector<std::uint64_t> shown(const LogListModel& model) {
    std::vector<std::uint64_t> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.push_back(model.data(model.index(row), LogListModel::kIdRole).toULongLong());
    return ids;
}

using Ids = std::vector<std::uint64_t>;

// A filter level lets through its own level and the more severe ones, in the order debug, info,
// warn, error. The second half checks the return value of sync(): true when there is a last shown
// row and its id differs from the one before.
TEST(LogListModel, FiltersByLevelOldestFirst) {
    const std::deque<QuorviLogEntry> entries{entry(1, QuorviLogLevel::debug), entry(2, QuorviLogLevel::error),
                                             entry(3, QuorviLogLevel::info), entry(4, QuorviLogLevel::warn),
                                             entry(5, QuorviLogLevel::error)};
    const struct {
        QuorviLogLevel level;
        Ids ids;
    } rows[] = {{QuorviLogLevel::debug, {1, 2, 3, 4, 5}},
                {QuorviLogLevel::info, {2, 3, 4, 5}},
                {QuorviLogLevel::warn, {2, 4, 5}},
                {QuorviLogLevel::error, {2, 5}}};
    for (const auto& row : rows) {
        // A new model for each level keeps the result free of rows left from an earlier filter.
        LogListModel fresh;
        fresh.sync(entries, row.level);
        EXPECT_EQ(shown(fresh), row.ids) << static_cast<int>(row.level);
    }
    LogListModel model;
    model.sync(entries, QuorviLogLevel::debug);
    EXPECT_EQ(model.data(model.index(1), Qt::DisplayRole).toString(), "line 2");
    // Under the debug filter the row is the entry's index, so row 1 is the error with id 2, row 3
    // the warning with id 4 and row 0 the debug line with id 1.
    EXPECT_EQ(model.data(model.index(1), Qt::ForegroundRole).value<QColor>(), QColor(255, 59, 48));
    EXPECT_EQ(model.data(model.index(3), Qt::ForegroundRole).value<QColor>(), QColor(255, 149, 0));
    EXPECT_EQ(model.data(model.index(0), Qt::ForegroundRole).value<QColor>(), QColor(110, 110, 115));
    // A level change re-filters the same entries and moves the last shown row.
    EXPECT_FALSE(model.sync(entries, QuorviLogLevel::debug));
    // Rows 1, 3 and 4 leave, yet the result is false, because the list still ends with id 5 and a
    // view that follows the end need not move.
    EXPECT_FALSE(model.sync(entries, QuorviLogLevel::error)) << "the last shown entry stays 5";
    EXPECT_EQ(shown(model), (Ids{2, 5}));
    // The last shown id goes from 5 to 2, so this counts as a move although the list got shorter.
    EXPECT_TRUE(model.sync({entry(1, QuorviLogLevel::debug), entry(2, QuorviLogLevel::error)}, QuorviLogLevel::warn));
}

// One model is synced again and again with a changing store, so each step depends on the rows the
// previous one left. It covers appending, entries hidden by the filter, dropping at the front
// together with appending, and clearing.
TEST(LogListModel, NewEntriesAppendAndDroppedOnesLeave) {
    LogListModel model;
    std::deque<QuorviLogEntry> entries;
    EXPECT_FALSE(model.sync(entries, QuorviLogLevel::info)) << "nothing shown: nothing to follow";
    // Odd ids are info and even ids debug, so under the info filter 1 and 3 show and 2 and 4 do
    // not.
    for (std::uint64_t id = 1; id <= 4; ++id) entries.push_back(entry(id, id % 2 ? QuorviLogLevel::info : QuorviLogLevel::debug));
    EXPECT_TRUE(model.sync(entries, QuorviLogLevel::info));
    EXPECT_EQ(shown(model), (Ids{1, 3}));
    // A line below the filter neither shows nor moves the list.
    entries.push_back(entry(5, QuorviLogLevel::debug));
    EXPECT_FALSE(model.sync(entries, QuorviLogLevel::info));
    EXPECT_EQ(shown(model), (Ids{1, 3}));
    entries.push_back(entry(6, QuorviLogLevel::warn));
    EXPECT_TRUE(model.sync(entries, QuorviLogLevel::info));
    EXPECT_EQ(shown(model), (Ids{1, 3, 6}));
    // The store dropped its oldest three and added two.
    entries.erase(entries.begin(), entries.begin() + 3);
    entries.push_back(entry(7, QuorviLogLevel::error));
    entries.push_back(entry(8, QuorviLogLevel::debug));
    // The store now holds 4 to 8, of which 4, 5 and 8 are debug. Rows 1 and 3 must leave the front
    // while 7 joins the end in the same sync, which leaves 6 and 7.
    EXPECT_TRUE(model.sync(entries, QuorviLogLevel::info));
    EXPECT_EQ(shown(model), (Ids{6, 7}));
    // Cleared, then one new line.
    EXPECT_FALSE(model.sync({}, QuorviLogLevel::info));
    // Clearing removes the rows but returned false above: with no last row there is nothing to
    // follow.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.sync({entry(9, QuorviLogLevel::info)}, QuorviLogLevel::info));
    EXPECT_EQ(shown(model), (Ids{9}));
}

// Bursts of 1 to 7 entries come to 28 every seven rounds. The store first passes 400 in round 101,
// counted from 0, with 402 entries, and from then on each sync sees entries dropped at the front
// and added at the end.
TEST(LogListModel, AStoreThatKeepsFourHundredStaysInStep) {
    LogListModel model;
    std::deque<QuorviLogEntry> entries;
    std::uint64_t next = 1;
    for (int round = 0; round < 1000; ++round) {
        const int burst = 1 + round % 7;
        for (int i = 0; i < burst; ++i, ++next) entries.push_back(entry(next, static_cast<QuorviLogLevel>(next % 4)));
        while (entries.size() > 400) entries.pop_front();
        // Synced once per round, after the trimming, so the model meets several additions and
        // removals at a time.
        model.sync(entries, QuorviLogLevel::warn);
    }
    // The expected ids are filtered afresh from the final store, so a row the model lost, kept too
    // long or doubled in any earlier round shows up as a difference.
    Ids expected;
    for (const QuorviLogEntry& e : entries)
        if (e.level >= QuorviLogLevel::warn) expected.push_back(e.id);
    EXPECT_EQ(shown(model), expected);
}

// Each copy starts a reset of its own 2.5 s later, and a new copy does not put off the earlier
// ones. Copies at 0, 1, 2.5 and 3.5 s therefore have resets at 2.5, 3.5, 5 and 6 s, and whichever
// comes first takes the mark down.
TEST(PromptCopiedMark, EachCopyShowsItAndTheFirstResetTakesItDown) {
    ManualTimers timers;
    int changes = 0;
    PromptCopiedMark mark(timers, [&] { ++changes; });
    EXPECT_FALSE(mark.visible());
    mark.copied();
    EXPECT_TRUE(mark.visible());
    timers.advance(1s);
    mark.copied();
    // 1 s plus 1499 ms is 2499 ms, one millisecond before the first reset, so the next step pins
    // the exact moment.
    timers.advance(1499ms);
    EXPECT_TRUE(mark.visible());
    timers.advance(1ms);
    EXPECT_FALSE(mark.visible()) << "2.5 s after the first copy";
    // Each copy's reset still runs: the second copy's takes down a mark shown again at 2.5 s.
    mark.copied();
    timers.advance(1s);
    EXPECT_FALSE(mark.visible()) << "3.5 s: the second copy's reset";
    mark.copied();
    // The copy at 3.5 s shows the mark again, and this stops at 4.999 s, just before the reset
    // that belongs to the copy at 2.5 s.
    timers.advance(1499ms);
    EXPECT_TRUE(mark.visible());
    timers.advance(1ms);
    EXPECT_FALSE(mark.visible()) << "5 s: the reset of the copy at 2.5 s";
    // Reaches 6 s, when the last copy's reset is due with the mark already down.
    timers.advance(1s);
    // The mark goes up three times and down three times, so seven calls are one more than its
    // visible changes: the callback does not stand for exactly one change each time.
    EXPECT_EQ(changes, 7);
}

// The timers outlive the mark, whose reset is still waiting when the inner block ends. Advancing
// past 2.5 s must not reach the destroyed mark or its callback.
TEST(PromptCopiedMark, GoneWithItsOwnerNoResetRuns) {
    ManualTimers timers;
    int changes = 0;
    {
        PromptCopiedMark mark(timers, [&] { ++changes; });
        mark.copied();
    }
    timers.advance(3s);
    // The one change is the copy itself; a reset that still ran would have made it two.
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace quorvi::app::testing
