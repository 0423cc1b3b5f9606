#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// host [--port N] [--pin P] [--config-dir D]: runs the host service through the core's C
// interface (libquorvi.so) on every address of this machine, on UDP port N (39481 unless given;
// 0 picks a free one). Prints the bound port and the access PIN in effect, every status text and
// control event; answers a client's application-list request with a fixed list and sends it
// synthetic video frames while it is connected. Ctrl-C stops the host.
int host_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
