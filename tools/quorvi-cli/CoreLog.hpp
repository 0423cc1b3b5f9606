#pragma once

// The core's diagnostic records (the "quorvi" spdlog logger the core writes to when one is
// registered) on the command's output, one line each like the command's own, for `--core-log`.

namespace quorvi::cli {

// Registers the logger at debug level; call before the runtime starts.
void show_core_log();

}  // namespace quorvi::cli
