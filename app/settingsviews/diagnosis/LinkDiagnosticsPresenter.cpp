/*
 * Turns the store, a diagnosis report and its verdict into plain structs and texts that can be
 * drawn without further decisions. The rail, the header and the active quality mode read AppState,
 * while the figures, badges and technical rows need only the report, the verdict or the telemetry
 * passed in. Nothing is kept between calls and the store is only read, so a caller has to ask
 * again after a change of state or language. The rail and the header share one test for a
 * connected session, and the caller passes in the current time, so one refresh can use a single
 * moment throughout.
 */
#include "app/settingsviews/diagnosis/LinkDiagnosticsPresenter.hpp"

#include "app/l10n/L10n.hpp"
#include "app/settingsviews/diagnosis/DiagNumberText.hpp"
#include "app/store/AppState.hpp"
#include "app/support/Trim.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace quorvi::app {
namespace {

using diag_number::fixed;
using diag_number::integer;

// A device without an entry and an entry with a null session both count as not connected. So does
// a session in any phase other than connected.
bool hasConnectedSession(const AppState& state, const std::string& id) {
    const auto held = state.sessions().find(id);
    return held != state.sessions().end() && held->second &&
           held->second->phase().kind == RemoteSessionPhase::Kind::connected;
}

// A connected session outranks the presence, which may be missing or say something else. An absent
// presence equals neither online state and so reads as offline.
std::string_view statusKey(bool connected, std::optional<DeviceOnlineState> presence) {
    if (connected) return "devices.connected";
    if (presence == DeviceOnlineState::lanOnline) return "online.lan";
    if (presence == DeviceOnlineState::wanOnline) return "online.wan";
    return "online.offline";
}

struct StageText {
    std::string_view stage;
    std::string_view key;
};
// Keys are matched whole and with their "stage:" prefix. A new stage needs a row here, or
// stageDescription shows it as the handshake.
constexpr StageText kStageTexts[] = {
    {"stage:handshake", "diag.stage_handshake"}, {"stage:path", "diag.stage_path"},
    {"stage:latency", "diag.stage_latency"},     {"stage:bandwidth", "diag.stage_bandwidth"},
    {"stage:summary", "diag.stage_summary"},
};

std::string yesNo(bool value) { return value ? "Yes" : "No"; }

// The locale's long date without the weekday and with abbreviated month names.
QString abbreviatedDateFormat(const QLocale& locale) {
    // Works on the locale's format pattern, not on a finished date, so the locale's order of day,
    // month and year survives. "dddd, MMMM d, yyyy" becomes "MMM d, yyyy".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes the comma after the weekday, ASCII or full-width, and the blanks behind it as well;
    // otherwise the date would begin with them.
    format.remove(QRegularExpression(QStringLiteral("dddd[,，]?\\s*")));
    // A pattern with a numeric month has no "MMMM" and stays as it is.
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

}  // namespace

// The presence map is fetched once, before the loop, so the rows are all judged by the same
// snapshot.
std::vector<DiagRailRow> presentDiagRail(const AppState& state, WallTime now) {
    const auto presence = state.deviceBook().presenceByID();
    std::vector<DiagRailRow> rows;
    for (ManagedRemoteDevice& device : state.sortedDiagnosticDevices()) {
        DiagRailRow row;
        const auto entry = presence.find(device.id);
        // A device missing from the map gives an empty optional, which statusKey shows as offline.
        const std::optional<DeviceOnlineState> online =
            entry == presence.end() ? std::nullopt : std::optional(entry->second);
        row.isSelected = state.diagSelectedDeviceID() == device.id;
        row.isConnected = hasConnectedSession(state, device.id);
        // An open session proves that the device can be reached, so it counts as online even when
        // the presence lags behind.
        row.isOnline = row.isConnected || online == DeviceOnlineState::lanOnline || online == DeviceOnlineState::wanOnline;
        row.needsPassword = !state.canDiagnoseWithoutPasswordPrompt(device);
        // Both parts are needed: the id names the device under test, and the flag says that a test
        // is running at all.
        row.isTesting = state.diagIsRunning() && state.diagTestingDeviceID() == device.id;
        row.statusText = std::string(L10n::t(statusKey(row.isConnected, online)));
        row.level = DiagEvaluationContext::cachedLevel(state, device, now);
        // The move comes after the last use of `device`; any new field that reads it has to be
        // filled in above this line.
        row.device = std::move(device);
        rows.push_back(std::move(row));
    }
    return rows;
}

// A running check hides everything else, the password card included. Otherwise the card and the
// body are chosen separately: a stored report stays visible under the card, but without a report
// the card stands alone, because "ready" would offer a start that still lacks its password.
DiagPaneLayout presentDiagPane(bool runningForSelected, bool needsPasswordPrompt, bool hasContext) {
    if (runningForSelected) return {.running = true, .passwordCard = false, .body = DiagPaneBody::progress};
    DiagPaneLayout layout{.running = false, .passwordCard = needsPasswordPrompt};
    if (hasContext)
        layout.body = DiagPaneBody::report;
    else if (!needsPasswordPrompt)
        layout.body = DiagPaneBody::ready;
    return layout;
}

// `context` may be null. The level then stays empty, the copy button is hidden and the main button
// offers a first start instead of another run.
DiagHeaderModel presentDiagHeader(const AppState& state, const ManagedRemoteDevice& device,
                                  const DiagEvaluationContext* context, WallTime now) {
    DiagHeaderModel model;
    model.isConnected = hasConnectedSession(state, device.id);
    if (context) model.level = context->evaluated.overallLevel;
    // The running state belongs to the selected device, so the id is compared too. Without that, a
    // header built for another device would show this check's stage and a cancel button.
    const bool running = state.diagIsRunningForSelected() && state.diagSelectedDeviceID() == device.id;
    const auto checkedAt = state.diagCheckedAtByDeviceID().find(device.id);
    // The stage text wins over the time of the last check, and that time over the description of
    // the mode. A device checked before therefore shows its progress, not the old time, while it
    // runs again.
    if (running)
        model.subtitle = std::string(stageDescription(state.diagStageKey()));
    else if (checkedAt != state.diagCheckedAtByDeviceID().end())
        model.subtitle = L10n::f("diag.last_checked", checkedAtText(checkedAt->second, now));
    else
        model.subtitle = std::string(L10n::t(model.isConnected ? "diag.mode_live_desc" : "diag.mode_probe_desc"));
    model.showCopyReport = context != nullptr;
    // Cancel comes first so that a running check can be stopped whatever the password field holds.
    // A field with only blanks counts as empty and leaves no button.
    if (running)
        model.primary = DiagPrimaryAction::cancel;
    else if (state.diagNeedsPasswordPrompt() && trimmedText(state.diagPasswordInput()).empty())
        model.primary = DiagPrimaryAction::none;
    else
        model.primary = context ? DiagPrimaryAction::runAgain : DiagPrimaryAction::start;
    return model;
}

// Searches the table in order. The fallback gives the header a subtitle even before a first stage
// is known.
std::string_view stageDescription(std::string_view stageKey) {
    for (const StageText& entry : kStageTexts)
        if (entry.stage == stageKey) return L10n::t(entry.key);
    return L10n::t("diag.stage_handshake");
}

std::string progressPercentText(double progress) {
    // Cutting off instead of rounding keeps "100%" from showing early: 0.996 reads "99%". Binary
    // fractions can fall just below the expected number, so 0.29 × 100 is slightly under 29 and
    // reads "28%".
    return integer(static_cast<std::int64_t>(std::trunc(progress * 100.0))) + "%";
}

// Both times are converted to local time before their dates are compared. What counts is the
// calendar day, not the hours passed: a check at 23:59 already shows its date at 00:01.
std::string checkedAtText(WallTime checkedAt, WallTime now) {
    const auto toQt = [](WallTime time) {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
    };
    const QDateTime when = toQt(checkedAt);
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(when.time(), QLocale::ShortFormat);
    if (when.date() == toQt(now).date()) return time.toStdString();
    return (locale.toString(when.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ') + time).toStdString();
}

std::vector<DiagKeyFigure> keyFigures(const LinkDiagReportModel& report) {
    std::vector<DiagKeyFigure> figures{
        {std::string(L10n::t("diag.pill_channel")), channelShortLabel(report)},
        {std::string(L10n::t("diag.pill_rtt")), integer(report.rtt_avg_ms) + " ms"},
        {std::string(L10n::t("diag.pill_jitter")), integer(report.jitter_ms) + " ms"},
    };
    // Added between jitter and loss, so the order holds whether or not there is a bandwidth. A
    // value of 0 drops the figure instead of showing "0.0 Mbps".
    if (report.downlink_mbps > 0)
        figures.push_back({std::string(L10n::t("diag.pill_bw")), fixed(report.downlink_mbps, 1) + " Mbps"});
    figures.push_back({std::string(L10n::t("diag.pill_loss")), fixed(report.loss_percent, 1) + "%"});
    return figures;
}

// Any mode other than "lan" and "wan_direct", an empty one included, reads as relay. The IPv6 flag
// matters only for a direct WAN link.
std::string channelShortLabel(const LinkDiagReportModel& report) {
    if (report.link_mode == "lan") return std::string(L10n::t("tier.lan"));
    if (report.link_mode == "wan_direct")
        return report.is_ipv6 ? std::string("IPv6 P2P") : std::string(L10n::t("tier.wan_direct"));
    return std::string(L10n::t("tier.wan_relay"));
}

// An entry with a null session is treated like a missing one.
StreamQualityMode activeQualityMode(const AppState& state, const ManagedRemoteDevice& device) {
    const auto held = state.sessions().find(device.id);
    if (held == state.sessions().end() || !held->second) return StreamQualityMode::auto_;
    return held->second->qualityMode();
}

// Recommended and active are independent marks, so a button can carry both. Automatic is never
// recommended.
std::array<DiagPresetButton, 3> presetButtons(const EvaluatedLinkDiagnosis& evaluated, StreamQualityMode activeMode) {
    std::array<DiagPresetButton, 3> buttons{
        DiagPresetButton{std::string(L10n::t("diag.btn_lock_high")), "sparkles", StreamQualityMode::high,
                         evaluated.recommendHighClarityPreset},
        DiagPresetButton{std::string(L10n::t("diag.btn_smooth_anti_lag")), "hare.fill", StreamQualityMode::smooth,
                         evaluated.recommendSmoothPreset},
        DiagPresetButton{std::string(L10n::t("diag.btn_auto_balanced")), "wand.and.stars", StreamQualityMode::auto_,
                         false},
    };
    // Each button has a different mode, so at most one becomes active; a mode that no button
    // offers leaves all three inactive.
    for (DiagPresetButton& button : buttons) button.active = button.mode == activeMode;
    return buttons;
}

// Either cause is enough for a side's warning: a side with IPv6 but a symmetric NAT is still
// marked. The NAT type is compared exactly. The proxy mark follows the verdict's badge, not the
// report's own detection flags.
DiagGuideBadges guideBadges(const LinkDiagReportModel& report, const EvaluatedLinkDiagnosis& evaluated) {
    DiagGuideBadges badges;
    badges.localWarning = !report.local_has_ipv6 || report.local_nat_type == "symmetric";
    badges.remoteWarning = !report.remote_has_ipv6 || report.remote_nat_type == "symmetric";
    badges.proxyActive = !evaluated.activeProxyBadge.empty();
    if (badges.proxyActive) badges.proxyBadge = L10n::f("diag.proxy_detected_badge", evaluated.activeProxyBadge);
    return badges;
}

// Only the labels are translated; names and units inside the values are fixed. Unlike the copied
// report, the rows are built without looking at `report.ok`, so the caller decides whether they
// make sense.
std::vector<DiagTechRow> technicalRows(const LinkDiagReportModel& report,
                                       const std::optional<VideoStreamTelemetry>& liveSnap) {
    const auto label = [](std::string_view key) { return std::string(L10n::t(key)); };
    std::vector<DiagTechRow> rows{
        {label("diag.tech_protocol"), report.transport_protocol + " (" + report.remote_addr + ")"},
        {label("diag.tech_rtt_detail"), "min " + integer(report.rtt_min_ms) + " ms / avg " +
                                            integer(report.rtt_avg_ms) + " ms / max " + integer(report.rtt_max_ms) +
                                            " ms (jitter " + integer(report.jitter_ms) + " ms)"},
        {label("diag.tech_bw_loss"),
         fixed(report.downlink_mbps, 1) + " Mbps · Loss " + fixed(report.loss_percent, 1) + "%"},
        {label("diag.tech_local_env"),
         "IPv6: " + yesNo(report.local_has_ipv6) + " · NAT: " + report.local_nat_type +
             " · Remote IPv6: " + yesNo(report.remote_has_ipv6) + " (" + report.remote_nat_type + ") · TUN: " +
             (report.local_tun_detected ? report.local_tun_interface : std::string("None")) +
             " · Proxy: " + (report.local_proxy_detected ? report.local_proxy_detail : std::string("None"))},
    };
    // Without telemetry the row is left out altogether, not filled with zeros.
    if (liveSnap) {
        const VideoStreamTelemetry& t = *liveSnap;
        rows.push_back({label("diag.tech_live_video"),
                        t.codecName + " " + integer(t.encodedWidth) + "x" + integer(t.encodedHeight) + " (" +
                            fixed(t.scaleRatio, 2) + "x) · " + integer(t.fps) + " FPS · " + fixed(t.bitrateMbps, 2) +
                            " Mbps · Decode " + fixed(t.avgDecodeMs, 2) + " ms · MaxGap " + integer(t.maxGapMs) +
                            " ms"});
    }
    return rows;
}

// Splits a tip's leading number from its text, so "2) Restart the router" gives "2" and "Restart
// the router". A number counts only when one of the four marks follows it directly.
NumberedTip splitNumberPrefix(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const auto trimBlanks = [&](std::string_view piece) {
        const auto first = piece.find_first_not_of(kBlanks);
        if (first == std::string_view::npos) return std::string_view();
        return piece.substr(first, piece.find_last_not_of(kBlanks) - first + 1);
    };
    const std::string_view trimmed = trimBlanks(text);
    std::size_t digits = 0;
    while (digits < trimmed.size() && trimmed[digits] >= '0' && trimmed[digits] <= '9') ++digits;
    if (digits > 0) {
        const std::string_view rest = trimmed.substr(digits);
        // Two of the marks take several bytes in UTF-8. They are therefore compared as whole
        // strings, and the cut uses the mark's size in bytes.
        for (std::string_view mark : {std::string_view("."), std::string_view("、"), std::string_view(")"),
                                      std::string_view("．")}) {
            if (rest.starts_with(mark))
                return {std::string(trimmed.substr(0, digits)), std::string(trimBlanks(rest.substr(mark.size())))};
        }
    }
    // Without a number the text comes back exactly as given, outer blanks included. "5 GHz band"
    // ends up here, since a blank and no mark follows the digit.
    return {std::nullopt, std::string(text)};
}

}  // namespace quorvi::app
