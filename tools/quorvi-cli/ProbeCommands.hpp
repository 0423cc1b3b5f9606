#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// nat-probe [port]: runs the STUN NAT probe from UDP `port` (default 0, any) and prints its
// outcome as one JSON object: "nat" (the NAT label), "bound_v4_port", "external_addrs",
// "symmetric_nat". The servers are the built-in list or QUORVI_STUN_SERVERS.
int nat_probe_command(std::span<const std::string_view> args);

// relay-probe [--insecure] <relay urls>: parses the relay URLs as the `relay_url` setting does,
// asks each for "/ping" and prints one JSON object per relay that answered with 2xx: "url" and
// "quic_discovery_port" (a number or null). --insecure accepts any relay certificate.
int relay_probe_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
