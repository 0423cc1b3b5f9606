// A file manager that records what it was asked to show.
#pragma once

#include "app/platform/FileReveal.hpp"

#include <string>
#include <vector>

namespace quorvi::app::platform {

class FakeFileReveal final : public FileReveal {
public:
    void showItem(const std::filesystem::path& file) override { calls.push_back("showItem(" + file.string() + ")"); }
    void openFolder(const std::filesystem::path& folder) override {
        calls.push_back("openFolder(" + folder.string() + ")");
    }
    void openDocument(const std::filesystem::path& file) override {
        calls.push_back("openDocument(" + file.string() + ")");
    }

    std::vector<std::string> calls;
};

}  // namespace quorvi::app::platform
