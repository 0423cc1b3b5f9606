// Reports and telemetry the link check's tests start from, and the language they run in.
#pragma once

#include "app/bridge/models/LinkDiagReportModel.hpp"
#include "app/client/VideoStreamTelemetry.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <optional>

namespace quorvi::app::diagtest {

// The evaluation's clock, seconds since 2001.
inline constexpr double kNow = 800'000'000.0;

// A healthy direct link to a Mac whose probes answered: every item good.
inline LinkDiagReportModel healthyReport() {
    LinkDiagReportModel r;
    r.ok = true;
    r.host_name = "studio";
    r.host_os = "macos";
    r.link_mode = "wan_direct";
    r.transport_protocol = "quic-direct";
    r.remote_addr = "203.0.113.7:39481";
    r.local_nat_type = "cone";
    r.remote_nat_type = "cone";
    r.rtt_min_ms = 20;
    r.rtt_avg_ms = 30;
    r.rtt_max_ms = 40;
    r.jitter_ms = 5;
    r.loss_percent = 0;
    r.downlink_mbps = 50;
    r.probe_supported = true;
    r.host_target_fps = 60;
    return r;
}

inline LinkDiagReportModel relayReport() {
    LinkDiagReportModel r = healthyReport();
    r.link_mode = "wan_relay";
    return r;
}

// A sample of a full-detail HEVC stream updated `age` seconds before kNow.
inline VideoStreamTelemetry liveTelemetry(double age = 0.5) {
    VideoStreamTelemetry t;
    t.codecName = "HEVC";
    t.fps = 58;
    t.hostFPS = 60;
    t.maxGapMs = 40;
    t.bitrateMbps = 12.5;
    t.encodedWidth = 2880;
    t.encodedHeight = 1800;
    t.logicalWidth = 1440;
    t.logicalHeight = 900;
    t.scaleRatio = 2.0;
    t.avgDecodeMs = 4.25;
    t.updatedAt = kNow - age;
    return t;
}

// The interface language for a scope.
using l10ntest::LanguageScope;

}  // namespace quorvi::app::diagtest
