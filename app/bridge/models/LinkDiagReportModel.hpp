// The report that ends one link diagnosis. Lenient: a missing or null key takes its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

struct LinkDiagReportModel {
    bool ok = false;
    std::string error;
    bool is_live_session = false;
    std::string host_name;
    std::string host_os;
    std::string link_mode;
    std::string transport_protocol;
    std::string remote_addr;
    bool is_ipv6 = false;
    bool local_has_ipv6 = false;
    bool local_tun_detected = false;
    std::string local_tun_interface;
    bool local_proxy_detected = false;
    std::string local_proxy_detail;
    std::string local_nat_type = "unknown";
    std::string remote_nat_type = "unknown";
    bool remote_has_ipv6 = false;
    bool remote_has_public_ipv4 = false;
    bool same_lan_subnet_missed = false;
    std::uint32_t candidate_paths_count = 0;
    std::uint32_t rtt_min_ms = 0;
    std::uint32_t rtt_avg_ms = 0;
    std::uint32_t rtt_max_ms = 0;
    std::uint32_t jitter_ms = 0;
    float loss_percent = 0;
    std::uint32_t handshake_ms = 0;
    float downlink_mbps = 0;
    bool probe_supported = false;
    std::uint32_t host_target_fps = 45;
    bool host_dynamic_res = true;
    bool host_screen_perm_ok = true;
    bool host_input_perm_ok = true;
    std::uint32_t host_active_streams = 0;

    bool operator==(const LinkDiagReportModel&) const = default;
};

// The report of one JSON object, or nothing when the text does not decode.
std::optional<LinkDiagReportModel> decodeLinkDiagReport(std::string_view json);
// All 33 keys in field order; nothing when a float is not finite.
std::optional<std::string> encodeLinkDiagReport(const LinkDiagReportModel& report);

}  // namespace quorvi::app
