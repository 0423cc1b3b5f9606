// Starting installed applications: a desktop entry's command line run without a shell, detached
// from us (not our child, nor our descendant), in a session of its own, its standard streams on
// /dev/null.
#pragma once

#include "app/platform/Workspace.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::platform {

// The file `program` names: itself when it holds a '/', else the first executable regular file of
// that name in the folders of `searchPath` (':'-separated; empty folders left out).
std::optional<std::string> findExecutable(std::string_view program, std::string_view searchPath);

// Runs `argv` (argv[0] found as `findExecutable` finds it) by a double fork: the child starts a new
// session and forks the program, then ends, and is reaped here. Other descriptors are closed and
// no signal is blocked. False when the program is not found or could not be executed.
bool launchDetached(const std::vector<std::string>& argv, std::string_view searchPath);

// What `Workspace::launch` does on this platform: the Exec of `action` (empty: the entry's own),
// only when the entry's TryExec, if any, is an executable found as above.
bool launchDesktopEntry(const DesktopEntry& entry, const std::string& action, std::string_view searchPath);

}  // namespace quorvi::app::platform
