// A process table as a test scripts it.
#pragma once

#include "app/platform/ProcessTable.hpp"

#include <vector>

namespace quorvi::app::platform {

// Answers both lookups from one list that setEntries replaces whole. It takes no lock, so setting
// and reading belong on one thread.
class FakeProcessTable final : public ProcessTable {
public:
    explicit FakeProcessTable(std::vector<ProcessEntry> entries = {}) : entries_(std::move(entries)) {}

    std::map<std::int32_t, std::int32_t> parentMap() override {
        std::map<std::int32_t, std::int32_t> out;
        // A repeated pid overwrites the earlier parent here, while process returns the first
        // match, so keep pids unique.
        for (const auto& e : entries_) out[e.pid] = e.parent;
        return out;
    }
    std::optional<ProcessEntry> process(std::int32_t pid) override {
        for (const auto& e : entries_)
            if (e.pid == pid) return e;
        return std::nullopt;
    }
    void setEntries(std::vector<ProcessEntry> entries) { entries_ = std::move(entries); }

private:
    std::vector<ProcessEntry> entries_;
};

}  // namespace quorvi::app::platform
