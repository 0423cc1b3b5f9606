// What the Link Check page shows, from a store on the stand-in core: the rail's rows and order, the
// pane's states, the header, the stage and progress texts, the times, the key figures, the presets,
// the guides' badges, the technical rows, the numbered tips and the copied marks on manual timers.
#include "app/settingsviews/diagnosis/LinkDiagnosticsPageModel.hpp"
#include "app/settingsviews/diagnosis/LinkDiagnosticsPresenter.hpp"
#include "tests/app/diagnosis/DiagnosisFixtures.hpp"
#include "tests/app/services/store/StoreRig.hpp"

#include <QDateTime>
#include <QLocale>

#include <gmock/gmock.h>

#include <chrono>

namespace quorvi::app {
namespace {

using diagtest::healthyReport;
using ::testing::ElementsAre;
using Kind = RemoteSessionPhase::Kind;
using namespace std::chrono_literals;

// Returns one fixed instant built from the fixture's kNow, so time texts and rail rows never
// depend on when the tests run. The sum is a floating count of seconds, and duration_cast is
// needed because chrono does not implicitly convert floating durations to an integral tick.
WallTime pageNow() {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::duration<double>(diagtest::kNow + 978307200.0)));
}

// Each test gets its own rig: the helpers put devices and reports into it, and the free presenter
// functions are then called on the resulting state. Nothing is cached between calls, so a test can
// change the store and ask again without a refresh step.
class LinkDiagnosticsPresenterTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a rig that
    // did not start.
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.startError; }
    void plant(ManagedRemoteDevice device) { rig.neighbours.deviceBook.plant(std::move(device)); }
    // The setter takes the whole map, so this copies the current one, replaces the single entry
    // and hands it back. Reports already stored for other devices survive.
    void storeReport(const std::string& id, const LinkDiagReportModel& report) {
        DiagReportMap reports = rig.state->diagReportsByDeviceID();
        reports[id] = report;
        rig.state->setDiagReportsByDeviceID(std::move(reports));
    }
    std::vector<std::string> railIDs() {
        std::vector<std::string> ids;
        for (const DiagRailRow& row : presentDiagRail(*rig.state, pageNow())) ids.push_back(row.device.id);
        return ids;
    }
    // Presents the whole rail again and returns a copy of the matching row. An unknown id records
    // a non-fatal failure, since ASSERT macros cannot be used in a function that returns a value,
    // and the caller goes on with a default row; later mismatches then follow from the "no row"
    // message.
    DiagRailRow row(const std::string& id) {
        for (DiagRailRow& row : presentDiagRail(*rig.state, pageNow()))
            if (row.device.id == id) return row;
        ADD_FAILURE() << "no row " << id;
        return {};
    }

    // Declared before the rig, so it is constructed first and destroyed last: the rig lives
    // entirely within the English scope that the literal texts below rely on.
    diagtest::LanguageScope english{ResolvedLanguage::en};
    testing::StoreRig rig;
};

// The planted values work against the expected order on purpose. "live" has the oldest connection
// time and an offline presence, yet its session puts it on top; "lan" follows because it is
// reachable, ahead of a favourite with a far newer time.
TEST_F(LinkDiagnosticsPresenterTest, TheRailPutsAConnectedDeviceFirstAndUnprobedWithTheOffline) {
    plant({.id = "fav-recent", .savedPassword = "pw", .isFavorite = true, .lastConnectedMs = 9000});
    plant({.id = "unprobed", .savedPassword = "pw", .lastConnectedMs = 50});
    plant({.id = "offline", .savedPassword = "pw", .lastConnectedMs = 50});
    plant({.id = "live", .lastConnectedMs = 1});
    plant({.id = "lan", .savedPassword = "pw", .lastConnectedMs = 2});
    rig.neighbours.deviceBook.setPresence("offline", DeviceOnlineState::offline);
    rig.neighbours.deviceBook.setPresence("lan", DeviceOnlineState::lanOnline);
    rig.neighbours.deviceBook.setPresence("live", DeviceOnlineState::offline);
    rig.addSession("live", {Kind::connected, ""});

    // "unprobed" and "offline" share the time 50 and both count as not online, so only the order
    // of planting separates them. "fav-recent" has no presence either and leads that group.
    EXPECT_THAT(railIDs(), ElementsAre("live", "lan", "fav-recent", "unprobed", "offline"))
        << "equal keys keep the book's order";
    // Presenting must not drop or duplicate a device, whatever its state.
    EXPECT_EQ(presentDiagRail(*rig.state, pageNow()).size(), rig.state->sortedDiagnosticDevices().size());

    struct Expect {
        const char* id;
        const char* status;
        bool online;
        bool connected;
    };
    // "live" reads Connected and online although its presence was set to offline: the session
    // outranks the probe. "unprobed" never had a presence set and gets the same text as a device
    // known to be offline.
    for (const Expect& e : {Expect{"live", "Connected", true, true}, Expect{"lan", "LAN Online", true, false},
                            Expect{"offline", "Offline", false, false}, Expect{"unprobed", "Offline", false, false}}) {
        const DiagRailRow r = row(e.id);
        EXPECT_EQ(r.statusText, e.status) << e.id;
        EXPECT_EQ(r.isOnline, e.online) << e.id;
        EXPECT_EQ(r.isConnected, e.connected) << e.id;
    }
    rig.neighbours.deviceBook.setPresence("unprobed", DeviceOnlineState::wanOnline);
    EXPECT_EQ(row("unprobed").statusText, "Remote Online");
}

// Walks two devices from locked to unlocked, one through a saved password and one through a
// connected session without any password.
TEST_F(LinkDiagnosticsPresenterTest, TheLockShowsUntilASessionAPasswordOrTrustExists) {
    plant({.id = "bare", .target = "10.0.0.3", .savedPassword = " \n "});
    EXPECT_TRUE(row("bare").needsPassword) << "a blank password is none";
    // Reuses the id "bare", so the entry already in the book takes the new password and the next
    // row() call finds it under the same id.
    rig.neighbours.deviceBook.addOrUpdateDevice({.id = "bare", .target = "10.0.0.3", .savedPassword = "pw"});
    EXPECT_FALSE(row("bare").needsPassword);
    plant({.id = "other", .target = "10.0.0.4"});
    EXPECT_TRUE(row("other").needsPassword);
    rig.addSession("other", {Kind::connected, ""});
    EXPECT_FALSE(row("other").needsPassword);
}

// Testing and selection are separate marks: the run belongs to the device it was started for,
// while the selection can move on.
TEST_F(LinkDiagnosticsPresenterTest, TheSpinnerStaysOnTheTestedDeviceAndTheDotNeedsAReport) {
    plant({.id = "a", .target = "10.0.0.5", .savedPassword = "pw"});
    plant({.id = "b", .target = "10.0.0.6", .savedPassword = "pw"});
    EXPECT_FALSE(row("a").level) << "never diagnosed: no dot";
    // Passing true starts a run at once, which works without a prompt because "a" has a saved
    // password. The assertion after it guards the rest, as the spinner checks mean nothing without
    // a run.
    rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device("a"), true);
    ASSERT_TRUE(rig.state->diagIsRunning());
    // Passing false only moves the selection; the run on "a" goes on.
    rig.state->selectDeviceForDiagnostics(*rig.neighbours.deviceBook.device("b"), false);
    EXPECT_TRUE(row("a").isTesting) << "also while another is selected";
    EXPECT_FALSE(row("b").isTesting);
    EXPECT_TRUE(row("b").isSelected);
    EXPECT_FALSE(row("a").isSelected);

    // A report that carries nothing but an error still counts as a report, so the dot appears, at
    // the critical level.
    LinkDiagReportModel failed;
    failed.error = "timeout";
    storeReport("b", failed);
    EXPECT_EQ(row("b").level, DiagHealthLevel::critical);
}

// Checks the decision table through three flags, without preparing the store. Running wins over
// everything; otherwise the prompt alone decides the password card, and the body is the report if
// there is one. With neither report nor run, the prompt decides between an empty body and the
// ready view.
TEST_F(LinkDiagnosticsPresenterTest, ThePaneShowsOneStateAtATime) {
    struct Row {
        const char* name;
        bool running, prompt, context;
        DiagPaneLayout expected;
    };
    const Row rows[] = {
        {"running hides the password card and the report", true, true, true, {true, false, DiagPaneBody::progress}},
        {"never diagnosed", false, false, false, {false, false, DiagPaneBody::ready}},
        {"prompt without report: only the card", false, true, false, {false, true, DiagPaneBody::nothing}},
        {"prompt with report: card above it", false, true, true, {false, true, DiagPaneBody::report}},
        {"diagnosed", false, false, true, {false, false, DiagPaneBody::report}},
    };
    for (const Row& r : rows) {
        const DiagPaneLayout got = presentDiagPane(r.running, r.prompt, r.context);
        EXPECT_EQ(got.running, r.expected.running) << r.name;
        EXPECT_EQ(got.passwordCard, r.expected.passwordCard) << r.name;
        EXPECT_EQ(got.body, r.expected.body) << r.name;
    }
}

// The device has no saved password, yet it can start because the connected session is enough.
TEST_F(LinkDiagnosticsPresenterTest, TheHeaderOfALiveDeviceStartsItsCheckAtTheLatencyStage) {
    plant({.id = "live", .target = "10.0.0.7"});
    rig.addSession("live", {Kind::connected, ""});
    const auto device = *rig.neighbours.deviceBook.device("live");
    rig.state->selectDeviceForDiagnostics(device, false);
    // The null context stands for "no report yet", which is why there is nothing to copy and the
    // action is start, not runAgain.
    DiagHeaderModel header = presentDiagHeader(*rig.state, device, nullptr, pageNow());
    EXPECT_TRUE(header.isConnected);
    EXPECT_EQ(header.subtitle, L10n::t("diag.mode_live_desc"));
    EXPECT_EQ(header.primary, DiagPrimaryAction::start);
    EXPECT_FALSE(header.showCopyReport);

    // No password is passed along. With a live session the run is expected to enter directly at
    // the latency stage, so the subtitle and 35% can be checked without advancing anything.
    rig.state->startLinkDiagnostics(std::nullopt);
    ASSERT_TRUE(rig.state->diagIsRunningForSelected());
    header = presentDiagHeader(*rig.state, device, nullptr, pageNow());
    EXPECT_EQ(header.primary, DiagPrimaryAction::cancel);
    EXPECT_EQ(header.subtitle, "Sampling round-trip latency and jitter spikes…");
    EXPECT_EQ(progressPercentText(rig.state->diagProgressValue()), "35%");
}

// Follows the primary action through none, none, start and runAgain as the input and then a report
// arrive.
TEST_F(LinkDiagnosticsPresenterTest, WithoutPasswordTheHeaderOffersNoStartUntilSomethingIsTyped) {
    plant({.id = "bare", .target = "10.0.0.3"});
    const auto device = *rig.neighbours.deviceBook.device("bare");
    rig.state->selectDeviceForDiagnostics(device, false);
    ASSERT_TRUE(rig.state->diagNeedsPasswordPrompt());
    EXPECT_EQ(presentDiagHeader(*rig.state, device, nullptr, pageNow()).primary, DiagPrimaryAction::none);
    // Whitespace alone counts as nothing typed, the same rule the rail applies to a saved
    // password.
    rig.state->setDiagPasswordInput("  \t");
    EXPECT_EQ(presentDiagHeader(*rig.state, device, nullptr, pageNow()).primary, DiagPrimaryAction::none);
    rig.state->setDiagPasswordInput("P");
    EXPECT_EQ(presentDiagHeader(*rig.state, device, nullptr, pageNow()).primary, DiagPrimaryAction::start);

    // The report has to be stored before the context is made, because the result is dereferenced
    // without a check. The local context must also outlive the presentDiagHeader call, which
    // receives a pointer to it.
    storeReport("bare", healthyReport());
    const auto context = DiagEvaluationContext::make(*rig.state, device, pageNow());
    const DiagHeaderModel header = presentDiagHeader(*rig.state, device, &*context, pageNow());
    EXPECT_EQ(header.primary, DiagPrimaryAction::runAgain);
    EXPECT_TRUE(header.showCopyReport);
    EXPECT_EQ(header.level, DiagHealthLevel::good);
}

TEST_F(LinkDiagnosticsPresenterTest, AStoredCheckNamesItsTime) {
    plant({.id = "dev", .target = "10.0.0.3", .savedPassword = "pw"});
    const auto device = *rig.neighbours.deviceBook.device("dev");
    DiagCheckedAtMap checkedAt;
    checkedAt["dev"] = pageNow() - 1min;
    rig.state->setDiagCheckedAtByDeviceID(checkedAt);
    const std::string subtitle = presentDiagHeader(*rig.state, device, nullptr, pageNow()).subtitle;
    // The expected time comes from checkedAtText itself, so the check holds in any time zone, even
    // where one minute earlier falls on the previous day. The literal prefix below pins the
    // wording independently.
    EXPECT_EQ(subtitle, L10n::f("diag.last_checked", checkedAtText(pageNow() - 1min, pageNow())));
    EXPECT_THAT(subtitle, ::testing::StartsWith("Last checked "));
}

TEST_F(LinkDiagnosticsPresenterTest, TheCheckTimeIsTheTimeTodayAndDateAndTimeBefore) {
    // Expected texts are built from the machine's own locale, so the test does not assume a 12 or
    // 24 hour clock or English month names.
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime(QDate(2026, 12, 19), QTime(15, 30));
    // Goes through milliseconds since the epoch, so the local times written below become absolute
    // instants before checkedAtText turns them back into local ones.
    const auto wall = [](const QDateTime& time) { return WallTime(std::chrono::milliseconds(time.toMSecsSinceEpoch())); };
    const QDateTime morning(QDate(2026, 12, 19), QTime(9, 5));
    EXPECT_EQ(checkedAtText(wall(morning), wall(now)), locale.toString(QTime(9, 5), QLocale::ShortFormat).toStdString());
    const QDateTime earlier(QDate(2026, 11, 3), QTime(9, 5));
    const std::string text = checkedAtText(wall(earlier), wall(now));
    EXPECT_THAT(text, ::testing::EndsWith(" " + locale.toString(QTime(9, 5), QLocale::ShortFormat).toStdString()));
    EXPECT_NE(text.find(locale.toString(QDate(2026, 11, 3), QStringLiteral("MMM")).toStdString()), std::string::npos)
        << text << ": the abbreviated month";
    // Looks for the day of the month. Neither 9:05, month 11 nor the year 2026 contains a 3, so a
    // hit points to the day.
    EXPECT_NE(text.find("3"), std::string::npos) << text;
    // 3 November 2026 is a Tuesday, which is day 2 in Qt's numbering from Monday as 1.
    EXPECT_EQ(text.find(locale.dayName(2).toStdString()), std::string::npos) << text << ": no weekday";
}

// An unknown or empty stage key falls back to the handshake text, so the subtitle is never blank.
TEST_F(LinkDiagnosticsPresenterTest, StagesAndProgress) {
    const std::pair<const char*, const char*> stages[] = {
        {"stage:handshake", "Authenticating and opening encrypted diagnostic channel…"},
        {"stage:path", "Checking P2P direct path upgrade & local proxy environment…"},
        {"stage:bandwidth", "Measuring host-to-client video bandwidth and packet loss…"},
        {"stage:summary", "Summarizing dual-end codec and system health…"},
        {"stage:unknown", "Authenticating and opening encrypted diagnostic channel…"},
        {"", "Authenticating and opening encrypted diagnostic channel…"},
    };
    for (const auto& [key, text] : stages) EXPECT_EQ(stageDescription(key), text) << key;
    // The percentage is cut off, not rounded: 0.58 * 100 is 57.99999999999999 in binary floating
    // point and gives "57%". Rounding in progressPercentText would break this row.
    const std::pair<double, const char*> percents[] = {
        {0.15, "15%"}, {0.2, "20%"}, {0.38, "38%"}, {0.58, "57%"}, {0.82, "82%"}, {0.94, "94%"}, {1.0, "100%"}, {0, "0%"}};
    for (const auto& [progress, text] : percents) EXPECT_EQ(progressPercentText(progress), text) << progress;
}

TEST_F(LinkDiagnosticsPresenterTest, KeyFiguresAndTheRouteLabel) {
    LinkDiagReportModel report = healthyReport();
    report.link_mode = "lan";
    report.rtt_avg_ms = 12;
    report.jitter_ms = 3;
    report.loss_percent = 0.25f;
    // Zero bandwidth means no figure, so the list has four entries and not a "0.0 Mbps" one.
    report.downlink_mbps = 0;
    // 0.25 is exact in binary, so it is a true tie at one decimal, and it goes to the even digit:
    // "0.2%".
    EXPECT_THAT(keyFigures(report), ElementsAre(DiagKeyFigure{"Route", "LAN Direct"}, DiagKeyFigure{"Avg Latency", "12 ms"},
                                                DiagKeyFigure{"Jitter", "3 ms"}, DiagKeyFigure{"Packet Loss", "0.2%"}));
    report.downlink_mbps = 12.34f;
    const auto five = keyFigures(report);
    // Fatal, because the next line indexes the vector. Bandwidth is inserted before the packet
    // loss, at index 3, and not appended at the end.
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[3], (DiagKeyFigure{"Bandwidth", "12.3 Mbps"}));

    struct Route {
        const char* mode;
        bool ipv6;
        std::string_view label;
    };
    // IPv6 changes the label only for "wan_direct"; a relay stays "Relay" even with it. An empty
    // or unknown mode is shown as a relay too.
    for (const Route& r : {Route{"lan", false, "LAN Direct"}, Route{"wan_direct", false, "P2P Direct"},
                           Route{"wan_direct", true, "IPv6 P2P"}, Route{"wan_relay", true, "Relay"},
                           Route{"", false, "Relay"}, Route{"satellite", false, "Relay"}}) {
        report.link_mode = r.mode;
        report.is_ipv6 = r.ipv6;
        EXPECT_EQ(channelShortLabel(report), r.label) << r.mode << " ipv6=" << r.ipv6;
    }
    report.link_mode = "wan_direct";
    report.is_ipv6 = true;
    // This label must read the same in every language tried. Each pass has its own scope, which
    // ends before the next language is set.
    for (AppLanguage language : {AppLanguage::de, AppLanguage::zhHans, AppLanguage::ja, AppLanguage::ru}) {
        l10ntest::LanguageScope scope{language};
        EXPECT_EQ(channelShortLabel(report), "IPv6 P2P");
    }
}

TEST_F(LinkDiagnosticsPresenterTest, PresetsRecommendedAndActive) {
    EvaluatedLinkDiagnosis evaluated;
    evaluated.recommendHighClarityPreset = true;
    evaluated.recommendSmoothPreset = true;
    const auto buttons = presetButtons(evaluated, StreamQualityMode::auto_);
    EXPECT_EQ(buttons[0].title, "Lock High Clarity (Sharp Text)");
    EXPECT_EQ(buttons[1].title, "Smooth Anti-Lag Mode (Responsive)");
    EXPECT_EQ(buttons[2].title, "Auto Balanced");
    EXPECT_TRUE(buttons[0].recommended && buttons[1].recommended) << "both recommended: two prominent buttons";
    EXPECT_FALSE(buttons[2].recommended);
    EXPECT_TRUE(buttons[2].active);
    // Neither mode has a button of its own, so none may be lit, not even Auto as the nearest
    // choice.
    for (StreamQualityMode mode : {StreamQualityMode::balanced, StreamQualityMode::low})
        for (const DiagPresetButton& button : presetButtons(evaluated, mode)) EXPECT_FALSE(button.active);

    // No session: auto is lit; pressing high clarity moves the light and says when it applies.
    plant({.id = "dev", .target = "10.0.0.3", .savedPassword = "pw"});
    const auto device = *rig.neighbours.deviceBook.device("dev");
    rig.state->selectDeviceForDiagnostics(device, false);
    EXPECT_EQ(activeQualityMode(*rig.state, device), StreamQualityMode::auto_);
    // Without a session the choice can only be saved for the selected device, so the selection
    // above has to come first. The feedback text says that it applies on connect.
    rig.state->applyDiagQualityOptimization(StreamQualityMode::high, true);
    EXPECT_EQ(activeQualityMode(*rig.state, device), StreamQualityMode::high);
    EXPECT_TRUE(presetButtons({}, activeQualityMode(*rig.state, device))[0].active);
    EXPECT_EQ(rig.state->diagOptimizationFeedback(), "Saved \"High Clarity\" preset for this device — applies on connect");
}

// Each side warns when it lacks IPv6 or its NAT type is exactly "symmetric". The last row shows
// that the comparison is case-sensitive: "Symmetric" with IPv6 gives no warning.
TEST_F(LinkDiagnosticsPresenterTest, GuideBadgesWarnOnMissingIPv6OrSymmetricNatAndAnActiveProxy) {
    LinkDiagReportModel report = healthyReport();
    struct Side {
        bool ipv6;
        const char* nat;
        bool warning;
    };
    for (const Side& s : {Side{true, "symmetric", true}, Side{true, "cone", false}, Side{false, "cone", true},
                          Side{true, "Symmetric", false}}) {
        // Both sides get the same values, so one expected flag serves for the local and the remote
        // badge.
        report.local_has_ipv6 = report.remote_has_ipv6 = s.ipv6;
        report.local_nat_type = report.remote_nat_type = s.nat;
        const DiagGuideBadges badges = guideBadges(report, {});
        EXPECT_EQ(badges.localWarning, s.warning) << s.nat << " " << s.ipv6;
        EXPECT_EQ(badges.remoteWarning, s.warning) << s.nat << " " << s.ipv6;
        EXPECT_FALSE(badges.proxyActive);
        EXPECT_EQ(badges.proxyBadge, "");
    }
    EvaluatedLinkDiagnosis evaluated;
    // A non-empty badge text in the evaluation is enough to turn the proxy mark on; the report is
    // the one left by the last loop pass.
    evaluated.activeProxyBadge = "utun4 · Clash";
    const DiagGuideBadges proxied = guideBadges(report, evaluated);
    EXPECT_TRUE(proxied.proxyActive);
    EXPECT_EQ(proxied.proxyBadge, "Active Local Proxy/TUN: utun4 · Clash");
}

// The numbers exercise one-decimal formatting: 48.06 becomes "48.1", while 1.25 is an exact tie
// and goes to the even "1.2".
TEST_F(LinkDiagnosticsPresenterTest, TechnicalRowsWithAndWithoutTelemetry) {
    LinkDiagReportModel report = healthyReport();
    report.loss_percent = 1.25f;
    report.downlink_mbps = 48.06f;
    report.local_has_ipv6 = true;
    report.local_tun_detected = true;
    report.local_tun_interface = "utun3";
    // Without telemetry there are exactly four rows; the stream row is left out instead of being
    // shown empty.
    EXPECT_THAT(technicalRows(report, std::nullopt),
                ElementsAre(DiagTechRow{"Protocol & Peer:", "quic-direct (203.0.113.7:39481)"},
                            DiagTechRow{"RTT Min/Avg/Max:", "min 20 ms / avg 30 ms / max 40 ms (jitter 5 ms)"},
                            DiagTechRow{"Downlink & Loss:", "48.1 Mbps · Loss 1.2%"},
                            DiagTechRow{"Local Net Env:",
                                        "IPv6: Yes · NAT: cone · Remote IPv6: No (cone) · TUN: utun3 · Proxy: None"}));
    const auto rows = technicalRows(report, diagtest::liveTelemetry());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].label, "Live Video Stream:");
    // MatchesRegex must match the whole value. Resolution, scale and decode time are checked by
    // shape only, while frame rate, bit rate and gap are fixed.
    EXPECT_THAT(rows[4].value, ::testing::MatchesRegex("HEVC [0-9]+x[0-9]+ \\([0-9]+\\.[0-9]{2}x\\) · 58 FPS · "
                                                       "12\\.50 Mbps · Decode [0-9]+\\.[0-9]{2} ms · MaxGap 40 ms"));
}

// A prefix is ASCII digits followed by one of the accepted separators, here ".", ")", "、" or "．".
// With a prefix the rest is trimmed; without one the text comes back untouched, including its
// outer spaces. "2024" has digits but no separator and so stays text.
TEST_F(LinkDiagnosticsPresenterTest, NumberedTips) {
    struct Row {
        const char* text;
        NumberedTip tip;
    };
    const Row rows[] = {
        {"1. Enable IPv6", {"1", "Enable IPv6"}},
        {"  12)  Twelve ", {"12", "Twelve"}},
        {"3、启用 UPnP", {"3", "启用 UPnP"}},
        {"4．端口", {"4", "端口"}},
        {"2024", {std::nullopt, "2024"}},
        {"１. full-width digit", {std::nullopt, "１. full-width digit"}},
        {"5） full-width parenthesis", {std::nullopt, "5） full-width parenthesis"}},
        {" no number ", {std::nullopt, " no number "}},
        {"", {std::nullopt, ""}},
    };
    for (const Row& r : rows) EXPECT_EQ(splitNumberPrefix(r.text), r.tip) << r.text;
}

TEST_F(LinkDiagnosticsPresenterTest, ACopyIsMarkedTwoSecondsAndAnotherKindTakesTheMark) {
    // Declared before the page because the callback holds a reference to it and must not outlive
    // it.
    int changes = 0;
    LinkDiagnosticsPageModel page(*rig.state, rig.timers, [&] { ++changes; });
    page.copyToPasteboard("report text", CopyKind::report);
    EXPECT_EQ(rig.pasteboard.text, "report text");
    EXPECT_EQ(page.copiedKind(), CopyKind::report);
    rig.timers.advance(1500ms);
    page.copyToPasteboard("router prompt", CopyKind::routerAI);
    EXPECT_EQ(page.copiedKind(), CopyKind::routerAI) << "the report button loses its mark at once";
    // The clock is now at 2100 ms. The first copy's two seconds ended at 2000 ms, but that reset
    // must not clear a mark set later by another copy.
    rig.timers.advance(600ms);
    EXPECT_EQ(page.copiedKind(), CopyKind::routerAI) << "the report's reset leaves the router's mark";
    // At 3400 ms the second mark, set at 1500 ms, still has 100 ms to go; the next step passes its
    // end at 3500 ms.
    rig.timers.advance(1300ms);
    EXPECT_EQ(page.copiedKind(), CopyKind::routerAI);
    rig.timers.advance(200ms);
    EXPECT_EQ(page.copiedKind(), std::nullopt);
    // Two copies and one final reset. The outdated reset of the first copy changes nothing and
    // therefore must not notify.
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace quorvi::app
