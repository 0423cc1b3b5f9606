#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// peers [--config-dir D] [--seconds N] [--until-found]: starts the core's local discovery
// (quorvi_start_discovery) and prints the discovered hosts (quorvi_list_peers_json, a JSON array)
// as a line each time the list changes, for N seconds (5 unless given), until Ctrl-C, or, with
// --until-found, until the list is not empty.
int peers_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
