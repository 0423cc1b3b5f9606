// Starting a helper program the application does not wait for.
#pragma once

#include <string>

namespace quorvi::app::platform {

// Starts `program` (looked up on PATH) with the one argument, no shell, in a session of its own
// with no signal blocked; a thread of its own reaps it. False when it could not be started.
bool spawnDetached(const std::string& program, const std::string& argument);

}  // namespace quorvi::app::platform
