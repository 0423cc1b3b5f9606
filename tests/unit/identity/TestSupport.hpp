#pragma once

// Small helpers of the identity tests: a private temporary directory, file I/O and running a
// shell command.

#include "tests/support/TempDir.hpp"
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

using quorvi::test::TempDir;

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
