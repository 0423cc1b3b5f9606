// A workspace as a test scripts it: the entries and the state it gives, and the UI languages asked
// for.
#pragma once

#include "app/platform/Workspace.hpp"

#include <vector>

namespace quorvi::app::platform {

class FakeWorkspace final : public Workspace {
public:
    std::vector<DesktopEntry> desktopEntries() override { return entries; }
    WorkspaceState state(std::string_view uiLanguage) override {
        languages.emplace_back(uiLanguage);
        return current;
    }

    std::vector<DesktopEntry> entries;
    WorkspaceState current;
    std::vector<std::string> languages;
};

}  // namespace quorvi::app::platform
