#pragma once

// A program run for a test with its standard input and output connected to pipes, read line by
// line with a time limit. Killed (with its process group) when the object goes.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::nettest {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output (without its newline); nothing when none came in time or the
    // program closed its output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    void write_line(const std::string& line);
    // Closes standard input and waits up to `timeout` for the program to end; its status, or
    // -1 when it had to be killed.
    int finish(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace quorvi::nettest
