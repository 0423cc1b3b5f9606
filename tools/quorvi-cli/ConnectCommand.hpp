#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// connect ADDR[:PORT] [--pin P] [--config-dir D] [--pings N]: connects to a host through the C
// interface and prints every status text, event and frame as a line until Ctrl-C, the host's
// close, or N pings from the host.
int connect_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
