// The application's relaunch without a shell: a new instance of this executable is started in a
// session of its own with --wait-pid=<our pid>; it waits for this process to end before it takes
// the single-instance socket. This process then ends: an orderly quit at 80 ms, a plain exit 120 ms
// after that, and a hard exit at 350 ms from another thread whatever the main thread does.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvi::app::relaunch {

inline constexpr std::string_view kWaitPidFlag = "--wait-pid=";
inline constexpr auto kQuitAfter = std::chrono::milliseconds(80);
inline constexpr auto kExitAfterQuit = std::chrono::milliseconds(120);
inline constexpr auto kHardExitAfter = std::chrono::milliseconds(350);
// How long a new instance waits for the old one at most.
inline constexpr auto kWaitForOldInstance = std::chrono::seconds(5);

// Starts `executable` with --wait-pid=<this pid> in a new session; false when it could not start.
bool spawnSuccessor(const std::filesystem::path& executable);

// The pid of a --wait-pid=N argument, when one is given and valid.
std::optional<int> waitPidArgument(int argc, char** argv);

// Waits (through a pidfd) until process `pid` has ended or `limit` passed; true when it ended
// (or was already gone).
bool waitForProcessEnd(int pid, std::chrono::milliseconds limit);

}  // namespace quorvi::app::relaunch
