#pragma once

#include <span>
#include <string_view>

namespace quorvi::cli {

// connect ADDR[:PORT] --diagnose [--pin P] [--fingerprint HEX] [--config-dir D]: opens a
// diagnostic-only session to a host, logs each diagnosis stage as it begins, prints the link report
// as one line of JSON and closes the session. It runs on the core's C++ interface: the C interface
// answers a diagnosis of a target only once the probe-and-diagnosis exports exist.
int diagnose_command(std::span<const std::string_view> args);

}  // namespace quorvi::cli
