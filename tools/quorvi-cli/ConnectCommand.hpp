#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// connect ADDR[:PORT] [--pin P] [--config-dir D] [--apps] [--file PATH] [--frames N]: connects
// to a host through the C interface and prints every status text, event and frame as a line
// until Ctrl-C, the host's close, or N video frames from the host (with --apps: and the host's
// application list). Once admitted it asks for the host's applications (--apps) and drops a file
// on the host's window 1 (--file).
int connect_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
