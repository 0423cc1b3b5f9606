// A shell command's standard output, for tests that ask a system tool (its standard error goes
// to the test's own).
#pragma once

#include <cstdio>
#include <string>

namespace quorvi::test {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        ::pclose(pipe);
    }
    return out;
}

}  // namespace quorvi::test
