#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// connect ADDR[:PORT] [--pin P] [--fingerprint HEX] [--config-dir D] [--pings N]: connects to a
// host, pings it every second until Ctrl-C, the host's close, or N round trips.
int connect_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
