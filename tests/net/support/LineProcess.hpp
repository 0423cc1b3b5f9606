#pragma once

// A program run for a test with its standard input and output connected to pipes, read line by
// line with a time limit. Killed (with its process group, also when stopped) when the object goes.

#include "tests/support/WaitDeadline.hpp"

#include <chrono>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorvi::nettest {

class LineProcess {
public:
    // Starts argv (looked up on PATH); throws std::runtime_error when it cannot.
    explicit LineProcess(const std::vector<std::string>& argv);
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // The next line of output (without its newline); nothing when none came in time or the
    // program closed its output. A zero timeout takes a line only if it is there already.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The next line that starts with `prefix`, skipping others; nothing as read_line.
    std::optional<std::string> expect(const std::string& prefix,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void write_line(const std::string& line);
    // Closes standard input and waits up to `timeout` for the program to end; its status, or
    // -1 when it had to be killed.
    int finish(std::chrono::milliseconds timeout);
    // Sends `sig` to the program (not its group); nothing once it was waited for.
    void signal(int sig);
    // Waits for the program to end on its own, at most `limit`; its exit status, or -1 when a
    // signal ended it. A program still running then is killed and the wait fails
    // (testsupport::WaitTimedOut).
    int wait_exit(std::chrono::milliseconds limit = testsupport::kHangLimit,
                  std::source_location where = std::source_location::current());
    pid_t pid() const { return pid_; }

private:
    void kill_group();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace quorvi::nettest
