// One line at a time on standard output, whole and flushed, from any thread: how the test
// fixtures report to the test that reads them.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace quorvi::test {

inline void printLine(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorvi::test
