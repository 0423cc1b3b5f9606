#pragma once

// The core's diagnostic records (the "quorvi" spdlog logger the core writes to when one is
// registered) on the command's output, one line each like the command's own: all of them for
// `--core-log`, its notices and warnings (info and above) for connect.

#include <spdlog/common.h>

namespace quorvi::cli {

// Registers the logger at `level`; call before the runtime starts.
void show_core_log(spdlog::level::level_enum level = spdlog::level::debug);

}  // namespace quorvi::cli
