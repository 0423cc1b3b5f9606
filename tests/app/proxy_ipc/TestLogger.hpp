// A logger of the test's own, writing into a folder removed afterwards, and the server's warnings
// read back from it.
#pragma once

#include "app/services/QuorviLogger.hpp"
#include "tests/support/TempDir.hpp"

#include <vector>

namespace quorvi::app::ipctest {

struct TestLogger {
    test::TempDir folder;
    QuorviLogger logger{folder / "quorvi.log"};

    // The "IPC" entries logged so far, oldest first.
    std::vector<QuorviLogEntry> ipcEntries() const {
        std::vector<QuorviLogEntry> found;
        for (auto& entry : logger.recentEntries(QuorviLogLevel::debug, QuorviLogger::kMaxMemoryEntries)) {
            if (entry.category == "IPC") found.push_back(std::move(entry));
        }
        return found;
    }
};

}  // namespace quorvi::app::ipctest
