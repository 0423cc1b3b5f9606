// Which running processes belong to the shared applications: the applications themselves, their
// helpers by bundle id, every process descended (up to 7 generations) from one of them, and a
// process whose executable lies in a shared application's own folder. A folder counts as an
// application's own only when it holds no other programs: not on the search path and not under a
// system bin, sbin, lib or libexec folder (there every program would count as the shared one).
#pragma once

#include "app/sharing/ShareableWindow.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::sharing {

// A running application as the process map sees it.
struct RunningProcess {
    std::int32_t pid = 0;
    std::string bundleID;
    // The process's executable, when known.
    std::optional<std::string> executablePath;
};

// The folder of `executablePath` with a trailing '/', when it may stand for one application: an
// absolute path whose folder is neither one of `searchPath` (the $PATH folders) nor inside a
// folder named bin, sbin, lib, lib32, lib64 or libexec below /, /usr or /usr/local.
std::optional<std::string> applicationFolderPrefix(std::string_view executablePath,
                                                   const std::vector<std::string>& searchPath);

// The folders of a $PATH value, empty entries left out.
std::vector<std::string> searchPathFolders(std::string_view pathVariable);

struct SharedProcessInputs {
    const std::set<std::string>& sharedBundleIDs;
    const std::vector<RunningProcess>& running;  // in the workspace's order
    std::int32_t selfPID = 0;
    // Every process → its parent (empty when the table cannot be read).
    std::function<std::map<std::int32_t, std::int32_t>()> parentMap;
    // A process's executable path (absent when unreadable).
    std::function<std::optional<std::string>(std::int32_t)> executablePath;
    std::vector<std::string> searchPath;
    // The processes whose executables are looked at for the folder rule (the owners of windows,
    // the only processes the map is asked about); absent: every process of the table.
    const std::set<std::int32_t>* executableCandidates = nullptr;
};

// Process id → shared bundle id.
PidBundleMap resolveSharedPIDToBundleMap(const SharedProcessInputs& in);

}  // namespace quorvi::app::sharing
