/*
 * Writes the diagnosis report as one JSON object in a single pass. The writer appends straight
 * into the result string, so the text is whole only after the chain's last call. The order of the
 * calls is the order of the keys, independent of how the struct is laid out.
 */
#include "core/diagnosis/LinkDiagReport.hpp"

#include "core/protocol/JsonObjectWriter.hpp"

namespace quorvi::diagnosis {

std::string LinkDiagReport::serialize() const {
    std::string out;
    // Reserving up front spares repeated growth while the keys are appended; a longer report still
    // grows the string as usual.
    out.reserve(768);
    protocol::JsonObjectWriter w(out);
    // Each key is spelled by hand, so a new member of the report stays out of the JSON until it
    // gets a call here, placed where its key belongs.
    w.boolean("ok", ok)
        .string("error", error)
        .boolean("is_live_session", is_live_session)
        .string("host_name", host_name)
        .string("host_os", host_os)
        .string("link_mode", link_mode)
        .string("transport_protocol", transport_protocol)
        .string("remote_addr", remote_addr)
        .boolean("is_ipv6", is_ipv6)
        .boolean("local_has_ipv6", local_has_ipv6)
        .boolean("local_tun_detected", local_tun_detected)
        .string("local_tun_interface", local_tun_interface)
        .boolean("local_proxy_detected", local_proxy_detected)
        .string("local_proxy_detail", local_proxy_detail)
        .string("local_nat_type", local_nat_type)
        .string("remote_nat_type", remote_nat_type)
        .boolean("remote_has_ipv6", remote_has_ipv6)
        .boolean("remote_has_public_ipv4", remote_has_public_ipv4)
        .boolean("same_lan_subnet_missed", same_lan_subnet_missed)
        .u32("candidate_paths_count", candidate_paths_count)
        .u32("rtt_min_ms", rtt_min_ms)
        .u32("rtt_avg_ms", rtt_avg_ms)
        .u32("rtt_max_ms", rtt_max_ms)
        .u32("jitter_ms", jitter_ms)
        .f32_decimal("loss_percent", loss_percent)
        .u32("handshake_ms", handshake_ms)
        .f32_decimal("downlink_mbps", downlink_mbps)
        .boolean("probe_supported", probe_supported)
        .u32("host_target_fps", host_target_fps)
        .boolean("host_dynamic_res", host_dynamic_res)
        .boolean("host_screen_perm_ok", host_screen_perm_ok)
        .boolean("host_input_perm_ok", host_input_perm_ok)
        .u32("host_active_streams", host_active_streams)
        .finish();
    return out;
}

}  // namespace quorvi::diagnosis
