/*
 * Judges one link report, with video telemetry when there is some, and returns a complete verdict
 * in finished, translated text. evaluate writes the environment badges, returns early for a failed
 * report, and otherwise builds the route, lag, clarity and device cards in turn. The flags set
 * along the way then choose the headline and the recommendations. diagnoseHolePunchFailure gives
 * the reason for failed and relayed links alike. Nothing is kept between calls and the time is
 * passed in, but the strings stay in the language of the moment, so a language change calls for a
 * new evaluation.
 */
#include "app/settingsviews/diagnosis/LinkDiagnosisEvaluator.hpp"

#include "app/l10n/L10n.hpp"
#include "app/settingsviews/diagnosis/DiagNumberText.hpp"

#include <algorithm>
#include <cctype>

namespace quorvi::app {
namespace {

std::string text(std::string_view key) { return std::string(L10n::t(key)); }

std::string lowered(std::string_view value) {
    std::string out(value);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can have in non-ASCII text.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string ipv6Label(bool has) { return text(has ? "diag.v6_yes" : "diag.v6_no"); }

// "1920×1080": the encoded size as the clarity texts show it.
std::string encodedSize(const VideoStreamTelemetry& t) {
    return diag_number::integer(t.encodedWidth) + "\u00d7" + diag_number::integer(t.encodedHeight);
}

// Only the category is passed as a key and translated here; the headline and explanation must
// arrive as finished text.
DiagCheckItem item(std::string_view id, std::string_view icon, std::string_view categoryKey, DiagHealthLevel level,
                   std::string headline, std::string explanation) {
    return {std::string(id), std::string(icon), text(categoryKey), level, std::move(headline), std::move(explanation)};
}

}  // namespace

// Matching ignores case, so "Symmetric" and "symmetric" get the same label. An empty or unlisted
// type is shown as unknown.
std::string LinkDiagnosisEvaluator::natLabel(std::string_view natType) {
    const std::string type = lowered(natType);
    if (type == "cone") return text("diag.nat_cone");
    if (type == "symmetric") return text("diag.nat_symmetric");
    if (type == "udp_blocked") return text("diag.nat_udp_blocked");
    return text("diag.nat_unknown");
}

// The note names the side that lacks IPv6: local yes and remote no gives the "remote missing"
// text.
std::string LinkDiagnosisEvaluator::ipv6StatusNote(bool localV6, bool remoteV6) {
    if (localV6 && remoteV6) return text("diag.v6_yes");
    if (localV6) return text("diag.v6_note_remote_missing");
    if (remoteV6) return text("diag.v6_note_local_missing");
    return text("diag.v6_note_both_missing");
}

// The first cause that matches wins: a missed shared LAN, then a local tunnel, then IPv6 and the
// NAT types. Only the missed LAN is critical; the other causes are warnings.
HolePunchFailure LinkDiagnosisEvaluator::diagnoseHolePunchFailure(const LinkDiagReportModel& r) {
    if (r.same_lan_subnet_missed) {
        return {text("diag.path_missed_lan_title"), text("diag.path_missed_lan_desc"), DiagHealthLevel::critical};
    }
    const bool bothV6 = r.local_has_ipv6 && r.remote_has_ipv6;
    const std::string note = ipv6StatusNote(r.local_has_ipv6, r.remote_has_ipv6);
    // The tunnel case returns before the NAT types are looked at, and its text carries no proxy
    // note even when a proxy was detected too.
    if (r.local_tun_detected) {
        std::string detail = L10n::f("diag.path_relay_tun_desc", r.local_tun_interface);
        if (!bothV6) detail += " " + note;
        return {text("diag.path_relay_tun_title"), std::move(detail), DiagHealthLevel::warning};
    }
    HolePunchFailure failure;
    failure.level = DiagHealthLevel::warning;
    // NAT types compare exactly here, case included.
    const auto& local = r.local_nat_type;
    const auto& remote = r.remote_nat_type;
    // The stem picks a pair of keys, "_title" and "_desc", and the order of the tests settles
    // overlaps. With "udp_blocked" here and "symmetric" there, the blocked text is used; "cone"
    // here and "symmetric" there gives "diag.punch_remote_sym". A new stem needs both keys in the
    // language tables.
    std::string_view stem;
    if (bothV6) stem = "diag.punch_v6_blocked";
    else if (local == "udp_blocked" || remote == "udp_blocked") stem = "diag.punch_udp_blocked";
    else if (local == "symmetric" && remote == "symmetric") stem = "diag.punch_both_sym";
    else if (remote == "symmetric") stem = "diag.punch_remote_sym";
    else if (local == "symmetric") stem = "diag.punch_local_sym";
    else stem = "diag.punch_cgnat";
    failure.headline = text(std::string(stem) + "_title");
    const std::string descKey = std::string(stem) + "_desc";
    // When both ends have IPv6 the description is used as it stands; the other descriptions take
    // the IPv6 note as their argument.
    failure.detail = bothV6 ? text(descKey) : L10n::f(descKey, note);
    if (r.local_proxy_detected) failure.detail += " " + L10n::f("diag.proxy_relay_detour_note", r.local_proxy_detail);
    return failure;
}

EvaluatedLinkDiagnosis LinkDiagnosisEvaluator::evaluate(const LinkDiagReportModel& r,
                                                        const std::optional<VideoStreamTelemetry>& telemetry,
                                                        double now) {
    EvaluatedLinkDiagnosis out;

    // Badges, in every case.
    out.localEnvBadge = L10n::f("diag.env_local_badge", ipv6Label(r.local_has_ipv6), natLabel(r.local_nat_type));
    out.remoteEnvBadge = L10n::f("diag.env_remote_badge", ipv6Label(r.remote_has_ipv6), natLabel(r.remote_nat_type));
    if (r.local_tun_detected && r.local_proxy_detected) {
        out.activeProxyBadge = r.local_tun_interface + " · " + r.local_proxy_detail;
    } else if (r.local_tun_detected) {
        out.activeProxyBadge = r.local_tun_interface;
    } else if (r.local_proxy_detected) {
        out.activeProxyBadge = r.local_proxy_detail;
    }

    // A failed report has no measurements worth judging, so the cards stay empty and both preset
    // recommendations stay false. The hint blames a tunnel first, then a proxy, then falls back to
    // general advice. The relay reason is given as a headline only, without its detail.
    if (!r.ok) {
        std::string hint;
        if (r.local_tun_detected) hint = L10n::f("diag.fail_hint_tun", r.local_tun_interface);
        else if (r.local_proxy_detected) hint = L10n::f("diag.proxy_relay_detour_note", r.local_proxy_detail);
        else hint = text("diag.fail_hint_general");
        out.heroTitle = text("diag.fail_hero_title");
        out.heroSummary = L10n::translateCoreMessage(r.error) + " — " + hint;
        out.punchFailureSummary = diagnoseHolePunchFailure(r).headline;
        out.overallLevel = DiagHealthLevel::critical;
        out.showGuidesExpandedByDefault = true;
        return out;
    }

    // Any mode other than these two exact strings is treated as a direct route.
    const bool lan = r.link_mode == "lan";
    const bool relay = r.link_mode == "wan_relay";

    // Route.
    DiagCheckItem path;
    if (lan) {
        path = item("path", "point.3.connected.trianglepath.dotted", "diag.cat_path", DiagHealthLevel::good,
                    text("diag.path_lan_title"), text("diag.path_lan_desc"));
    } else if (relay) {
        HolePunchFailure failure = diagnoseHolePunchFailure(r);
        // The summary must be put together before the next statement moves the headline and detail
        // into the card.
        out.punchFailureSummary = failure.headline + " — " + failure.detail;
        path = item("path", "point.3.connected.trianglepath.dotted", "diag.cat_path", failure.level,
                    std::move(failure.headline), std::move(failure.detail));
    } else {
        std::string explanation = text("diag.path_p2p_desc");
        if (r.local_tun_detected) explanation += " " + L10n::f("diag.path_tun_note", r.local_tun_interface);
        path = item("path", "point.3.connected.trianglepath.dotted", "diag.cat_path", DiagHealthLevel::good,
                    text(r.is_ipv6 ? "diag.path_p2p_v6_title" : "diag.path_p2p_v4_title"), std::move(explanation));
    }

    // Derived measures. A sample stamped in the future (the wall clock stepped back) is not fresh.
    const std::uint32_t spread = r.rtt_max_ms > r.rtt_min_ms ? r.rtt_max_ms - r.rtt_min_ms : 0;
    bool fresh = false;
    if (telemetry) {
        const double age = now - telemetry->updatedAt;
        // An age of exactly kFreshTelemetrySec no longer counts as fresh. Freshness matters only
        // for the frame gap below; the clarity and decode checks use a sample of any age.
        fresh = age >= 0 && age < kFreshTelemetrySec;
    }
    // A downlink of 0 counts as not measured, so it never raises the low bandwidth flag.
    const bool bandwidthMeasured = r.probe_supported && r.downlink_mbps > 0;
    const bool lowBandwidth = bandwidthMeasured && r.downlink_mbps < 2.4f;
    const bool highRtt = r.rtt_avg_ms > 124;

    // Lag and bandwidth.
    const bool lagProblem = r.loss_percent >= 2.0f || spread > 94 || r.jitter_ms > 41 ||
                            (fresh && telemetry->maxGapMs > 189);
    DiagCheckItem latency;
    // The card shows one problem only, tested in the order instability, long round trip, low
    // bandwidth. At 150 ms and 1.5 Mbps with a steady link it speaks of the round trip, while
    // lowBandwidth still counts for the headline and the smooth preset.
    if (lagProblem) {
        latency = item("latency", "waveform.path.ecg", "diag.cat_lag", DiagHealthLevel::critical,
                       L10n::f("diag.lag_jitter_title", r.rtt_avg_ms, r.rtt_max_ms),
                       L10n::f("diag.lag_jitter_desc", r.jitter_ms, diag_number::fixed(r.loss_percent, 1)));
    } else if (highRtt) {
        latency = item("latency", "waveform.path.ecg", "diag.cat_lag", DiagHealthLevel::warning,
                       L10n::f("diag.lag_high_rtt_title", r.rtt_avg_ms), text("diag.lag_high_rtt_desc"));
    } else if (lowBandwidth) {
        latency = item("latency", "waveform.path.ecg", "diag.cat_lag", DiagHealthLevel::warning,
                       L10n::f("diag.lag_low_bw_title", diag_number::fixed(r.downlink_mbps, 1)),
                       text("diag.lag_low_bw_desc"));
    } else {
        const std::string bandwidth =
            r.downlink_mbps > 0 ? diag_number::fixed(r.downlink_mbps, 1) + " Mbps" : text("diag.bw_sufficient");
        latency = item("latency", "waveform.path.ecg", "diag.cat_lag", DiagHealthLevel::good,
                       L10n::f("diag.lag_good_title", r.rtt_avg_ms, bandwidth),
                       L10n::f("diag.lag_good_desc", r.jitter_ms));
    }

    // Clarity.
    DiagCheckItem clarity;
    bool clarityConcern = false;
    bool downscaled = false;
    // Telemetry without a logical width of at least 1 is treated as no video, and clarity is then
    // predicted from the route and the bandwidth.
    const bool liveVideo = telemetry && telemetry->logicalWidth >= 1;
    if (!liveVideo) {
        // A LAN gets the best prediction whatever was measured. On a direct route 8 Mbps earns it
        // as well, 5 Mbps gives the HD text and 2.5 Mbps the low one; a relay never gets better
        // than its own "ok" text.
        if (lan || (r.probe_supported && r.downlink_mbps >= 8.0f && !relay)) {
            clarity = item("clarity", "sparkles.tv", "diag.cat_clarity", DiagHealthLevel::good,
                           text("diag.clarity_pred_uhd_title"), text("diag.clarity_pred_uhd_desc"));
        } else if (!r.probe_supported || r.downlink_mbps >= 3.0f) {
            if (relay) {
                // Over a relay, a host with dynamic resolution turns the same text into a warning,
                // which also raises clarityConcern.
                clarity = item("clarity", "sparkles.tv", "diag.cat_clarity",
                               r.host_dynamic_res ? DiagHealthLevel::warning : DiagHealthLevel::good,
                               text("diag.clarity_pred_relay_ok_title"), text("diag.clarity_pred_relay_ok_desc"));
            } else {
                clarity = item("clarity", "sparkles.tv", "diag.cat_clarity", DiagHealthLevel::good,
                               text("diag.clarity_pred_hd_title"), text("diag.clarity_pred_hd_desc"));
            }
        } else {
            clarity = item("clarity", "sparkles.tv", "diag.cat_clarity", DiagHealthLevel::warning,
                           L10n::f("diag.clarity_pred_low_title", diag_number::fixed(r.downlink_mbps, 1)),
                           text("diag.clarity_pred_low_desc"));
        }
        clarityConcern = clarity.level == DiagHealthLevel::warning;
    } else {
        const VideoStreamTelemetry& t = *telemetry;
        const bool macHost = lowered(r.host_os).find("mac") != std::string::npos;
        // A Mac host is measured against a full scale of 2.0 and other hosts against 1.0, so both
        // the limit and the divisor depend on the host. A ratio of 1.25 is a downscale on a Mac
        // but sharp elsewhere.
        const double threshold = macHost ? 1.55 : 0.92;
        const double divisor = macHost ? 2.0 : 1.0;
        if (t.scaleRatio < threshold) {
            downscaled = true;
            // On a Mac host a ratio of 1.25 becomes 62.5, shown as 62 because the cast drops the
            // fraction. A ratio of 0.3 would be 15 and is raised to 25.
            const double percent = std::clamp(t.scaleRatio / divisor * 100.0, 25.0, 99.0);
            clarity = item("clarity", "sparkles.tv", "diag.cat_clarity", DiagHealthLevel::warning,
                           L10n::f("diag.clarity_scaled_title", static_cast<std::int64_t>(percent)),
                           L10n::f("diag.clarity_scaled_desc", encodedSize(t), t.codecName));
        } else if (relay && t.codecName == "H.264") {
            clarity = item("clarity", "sparkles.tv", "diag.cat_clarity", DiagHealthLevel::warning,
                           text("diag.clarity_h264_relay_title"), text("diag.clarity_h264_relay_desc"));
        } else {
            clarity = item("clarity", "sparkles.tv", "diag.cat_clarity", DiagHealthLevel::good,
                           L10n::f("diag.clarity_live_good_title", encodedSize(t), t.codecName),
                           text("diag.clarity_live_good_desc"));
        }
        // H.264 over a relay also makes a warning card, but with live video only downscaling
        // counts as a concern, so it does not lead to the high clarity preset.
        clarityConcern = downscaled;
    }

    // Device and hardware.
    const bool permissionsMissing = r.probe_supported && (!r.host_screen_perm_ok || !r.host_input_perm_ok);
    const bool slowDecode = telemetry && telemetry->avgDecodeMs >= 16.5;
    DiagCheckItem device;
    // Missing permissions hide a slow decode on this card, though slowDecode still asks for the
    // smooth preset further down.
    if (permissionsMissing) {
        device = item("device", "cpu", "diag.cat_device", DiagHealthLevel::critical, text("diag.dev_perm_missing_title"),
                      text("diag.dev_perm_missing_desc"));
    } else if (slowDecode) {
        device = item("device", "cpu", "diag.cat_device", DiagHealthLevel::warning,
                      L10n::f("diag.dev_slow_decode_title", diag_number::fixed(telemetry->avgDecodeMs, 1)),
                      text("diag.dev_slow_decode_desc"));
    } else if (r.probe_supported) {
        // A frame rate of 0 is shown as 45.
        device = item("device", "cpu", "diag.cat_device", DiagHealthLevel::good,
                      L10n::f("diag.dev_good_title", r.host_target_fps == 0 ? 45u : r.host_target_fps),
                      text("diag.dev_good_desc"));
    } else {
        device = item("device", "cpu", "diag.cat_device", DiagHealthLevel::good, text("diag.dev_legacy_host_title"),
                      text("diag.dev_legacy_host_desc"));
    }

    // Works because the enum runs from good to critical: levels good, warning, good and critical
    // give critical.
    out.overallLevel = std::max({path.level, latency.level, clarity.level, device.level});

    // The headline takes the first match, so missing permissions win over a lossy link even though
    // both are critical. The summaries are copied from the cards and must be read before the cards
    // are moved into `items` below.
    if (permissionsMissing) {
        out.heroTitle = text("diag.hero_perm_title");
        out.heroSummary = text("diag.dev_perm_missing_desc");
    } else if (r.same_lan_subnet_missed) {
        out.heroTitle = text("diag.hero_missed_lan_title");
        out.heroSummary = text("diag.path_missed_lan_desc");
    } else if (lagProblem) {
        out.heroTitle = text("diag.hero_jitter_title");
        out.heroSummary = latency.plainExplanation;
    } else if (downscaled) {
        out.heroTitle = text("diag.hero_blur_title");
        out.heroSummary = clarity.plainExplanation;
    } else if (relay || lowBandwidth) {
        out.heroTitle = text("diag.hero_relay_title");
        out.heroSummary = path.plainExplanation;
    } else if (highRtt) {
        out.heroTitle = text("diag.hero_high_rtt_title");
        out.heroSummary = latency.plainExplanation;
    } else {
        out.heroTitle = text("diag.hero_excellent_title");
        out.heroSummary = text("diag.hero_excellent_desc");
    }

    out.recommendSmoothPreset = lagProblem || lowBandwidth || highRtt || slowDecode;
    // High clarity is offered only on a steady link with a clarity concern. A measured 2.0 Mbps is
    // enough, 1.5 Mbps is not, and a host without the probe passes because its bandwidth is
    // unknown.
    out.recommendHighClarityPreset =
        !lagProblem && clarityConcern && (r.downlink_mbps >= 2.0f || !r.probe_supported);
    out.showGuidesExpandedByDefault = relay || r.local_tun_detected || r.local_proxy_detected;
    // The order is fixed as path, latency, clarity, device; the local cards are emptied here and
    // must not be read afterwards.
    out.items = {std::move(path), std::move(latency), std::move(clarity), std::move(device)};
    return out;
}

}  // namespace quorvi::app
