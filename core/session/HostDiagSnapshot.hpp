#pragma once

// The facts a side reports about itself in its answers to link-diagnosis probes.

#include <cstdint>
#include <string>

namespace quorvi::session {

struct HostDiagSnapshot {
    std::string host_name;
    std::string host_os = "macos";
    std::string nat_type = "unknown";  // "cone", "symmetric", "udp_blocked" or "unknown"
    std::uint32_t active_streams = 0;
    std::uint32_t target_fps = 45;
    bool dynamic_res_enabled = true;
    bool has_screen_permission = true;
    bool has_input_permission = true;
    bool has_ipv6 = false;

    // The default facts, with `has_ipv6` from a fresh look at this machine's addresses.
    static HostDiagSnapshot make_default();

    bool operator==(const HostDiagSnapshot&) const = default;
};

}  // namespace quorvi::session
