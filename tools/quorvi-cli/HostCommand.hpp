#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// host [--port N] [--pin P] [--config-dir D] [--bind ADDR]: listens for clients, admits them by
// trust or access password, pings each admitted client every second until Ctrl-C, which closes
// every session with code 0.
int host_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
