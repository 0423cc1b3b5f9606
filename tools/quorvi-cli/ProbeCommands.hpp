#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// nat-probe [port]: runs the STUN NAT probe from UDP `port` (default 0, any) and prints its
// outcome as one JSON object: "nat" (the NAT label), "bound_v4_port", "external_addrs",
// "symmetric_nat". The servers are the built-in list or QUORVI_STUN_SERVERS.
int nat_probe_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
