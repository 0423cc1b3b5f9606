#pragma once

// Small helpers of the identity tests: a private temporary directory, file I/O and running a
// shell command.

#include "tests/support/WaitDeadline.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

namespace quorvi::identity::test {

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "quorvi-id-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        // Restore permissions a test may have taken away, so the tree can be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs a shell command and returns its standard output; the exit status in `status`.
inline std::string run_command(const std::string& command, int* status = nullptr,
                               std::source_location where = std::source_location::current()) {
    auto result = testsupport::run_command_within({"/bin/sh", "-c", command}, "the command `" + command + "` to end",
                                                  testsupport::kHangLimit, where);
    if (status != nullptr) *status = result.status;
    return std::move(result.output);
}

}  // namespace quorvi::identity::test
