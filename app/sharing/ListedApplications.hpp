// The applications the last application list showed a client: what an action on one of them may
// reach. A process is named by its id and its start time together, so a process id the kernel
// has since given to another process no longer matches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::app {

struct ListedProcess {
    std::int32_t pid = 0;
    std::uint64_t startTicks = 0;  // as the process table gave it when the list was built

    bool operator==(const ListedProcess&) const = default;
};

struct ListedApplication {
    std::string bundleID;  // may be empty (a window group whose process names no application)
    std::vector<ListedProcess> processes;
    std::vector<std::uint32_t> windows;

    bool operator==(const ListedApplication&) const = default;
};

struct ListedApplications {
    // In the order of the list; installed-only entries and the full desktop are not among them.
    std::vector<ListedApplication> applications;

    // The listed application of `bundleID` with process `pid` among its processes; null when none.
    const ListedApplication* find(const std::string& bundleID, std::int32_t pid) const {
        for (const ListedApplication& app : applications)
            if (app.bundleID == bundleID &&
                std::any_of(app.processes.begin(), app.processes.end(),
                            [pid](const ListedProcess& p) { return p.pid == pid; }))
                return &app;
        return nullptr;
    }
    // The application listing window `windowID`; null when no listed application has it.
    const ListedApplication* owningWindow(std::uint32_t windowID) const {
        for (const ListedApplication& app : applications)
            if (std::find(app.windows.begin(), app.windows.end(), windowID) != app.windows.end()) return &app;
        return nullptr;
    }

    bool operator==(const ListedApplications&) const = default;
};

}  // namespace quorvi::app
