#pragma once

// What this machine's network situation looks like to link diagnosis: a proxy in the environment
// or on a well-known local port, a VPN or TUN adapter, and whether a global IPv6 address exists.

#include <string>
#include <string_view>

namespace quorvi::wan {

struct LocalNetEnvSnapshot {
    std::string tun_interface;  // "{name} ({address})" of the adapter found, empty when none
    std::string proxy_detail;   // "{VAR}={value}" or "{label} (127.0.0.1:{port})", empty when none
    bool has_ipv6 = false;
    bool tun_detected = false;
    bool proxy_detected = false;

    bool operator==(const LocalNetEnvSnapshot&) const = default;
};

// Reads the proxy variables, tries the local proxy ports (8 ms each, loopback only) and walks the
// interface list. Never fails: an unreadable source contributes nothing.
LocalNetEnvSnapshot detect_local_network_env();

// A proxy URL with the password of its user information replaced by a mask; unchanged when it
// carries no password.
std::string mask_proxy_password(std::string_view value);

}  // namespace quorvi::wan
