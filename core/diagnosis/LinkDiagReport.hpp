#pragma once

// The report of one link diagnosis, and its JSON form read by the application's report view.

#include <cstdint>
#include <string>

namespace quorvi::diagnosis {

// Members in the order of the JSON keys. Texts are empty when they have no value.
struct LinkDiagReport {
    bool ok = false;                       // the diagnosis produced a measurement
    std::string error;                     // why it did not
    bool is_live_session = false;          // it ran on the already live session
    std::string host_name;
    std::string host_os;
    std::string link_mode;                 // "lan", "wan_direct" or "wan_relay"
    std::string transport_protocol;        // the transport label of the path in use
    std::string remote_addr;               // the remote address text of the path in use
    bool is_ipv6 = false;                  // the path in use is IPv6
    bool local_has_ipv6 = false;
    bool local_tun_detected = false;
    std::string local_tun_interface;
    bool local_proxy_detected = false;
    std::string local_proxy_detail;
    std::string local_nat_type;            // "cone", "symmetric", "udp_blocked" or "unknown"
    std::string remote_nat_type;           // the same words, as the host reports them
    bool remote_has_ipv6 = false;
    bool remote_has_public_ipv4 = false;
    bool same_lan_subnet_missed = false;   // same subnet, yet the link is not a LAN link
    std::uint32_t candidate_paths_count = 0;
    std::uint32_t rtt_min_ms = 0;
    std::uint32_t rtt_avg_ms = 0;
    std::uint32_t rtt_max_ms = 0;
    std::uint32_t jitter_ms = 0;
    float loss_percent = 0;                // 0 to 100, one decimal
    std::uint32_t handshake_ms = 0;
    float downlink_mbps = 0;               // Mbit/s, one decimal; 0 when not measured
    bool probe_supported = false;          // the host answered the first probe
    std::uint32_t host_target_fps = 0;
    bool host_dynamic_res = false;
    bool host_screen_perm_ok = false;
    bool host_input_perm_ok = false;
    std::uint32_t host_active_streams = 0;

    // One compact JSON object with all 33 keys in member order; the two floats in their shortest
    // form that reads back to the same single-precision value, an integral one with ".0".
    std::string serialize() const;

    bool operator==(const LinkDiagReport&) const = default;
};

}  // namespace quorvi::diagnosis
