#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// diagnose TARGET [--pin P] [--port N] [--discover] [--config-dir D] (also reached as connect
// TARGET --diagnose): one link diagnosis of a target through quorvi_diagnose_target. Each stage
// name is logged as it begins and the report printed as one line of JSON; the exit status is 0
// for a measured link, 3 or 4 for the host's refusals and 1 for any other failure.
int diagnose_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
