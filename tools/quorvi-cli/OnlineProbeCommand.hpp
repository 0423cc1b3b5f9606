#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// probe FILE|- [--config-dir D] [--discover]: asks the core whether the saved devices of FILE
// (standard input for "-"), a JSON array of {"id","target","pin","endpoint_id"}, are reachable
// and prints its answer, one JSON array, as one line. --discover browses the local network for
// 3 s first, so that nearby devices answer "lan".
int online_probe_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
