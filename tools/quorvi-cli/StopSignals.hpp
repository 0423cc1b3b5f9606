#pragma once

// Ctrl-C (SIGINT) and SIGTERM for the commands that run until stopped: blocked on the main thread
// before the core starts its threads (they inherit the mask, so none of them is interrupted) and
// collected there.

#include <chrono>

namespace quorvi::cli {

void block_stop_signals();

// Whether a stop signal arrived within `wait`; returns at once when one is pending.
bool stop_requested(std::chrono::milliseconds wait);

}  // namespace quorvi::cli
