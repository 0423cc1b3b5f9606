#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// connect ADDR[:PORT] [--pin P] [--fingerprint HEX] [--config-dir D] [--pings N | --diagnose]:
// connects to a host, pings it every second until Ctrl-C, the host's close, or N round trips.
// With --diagnose it opens a diagnostic-only session instead, logs each diagnosis stage as it
// begins, prints the link report as one line of JSON and closes the session.
int connect_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
