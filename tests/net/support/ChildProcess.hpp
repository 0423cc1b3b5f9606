#pragma once

// A server or peer process that a test runs in the background, optionally inside a network
// namespace, with its standard output and error collected for the test to wait on and read.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace quorvi::nettest {

class ChildProcess {
public:
    // Starts argv inside namespace `ns` (empty: this one). The process is killed when the thread
    // that started it ends. Throws std::runtime_error when the process cannot be started.
    ChildProcess(const std::string& ns, std::vector<std::string> argv);
    // Stops the process (see stop()).
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the output holds `text`; false when the process ended or `timeout` passed first.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
    // Everything the process wrote so far.
    std::string output() const;
    // SIGTERM, SIGKILL when it is still there after 5 s; waits for it. Idempotent.
    void stop();
    pid_t pid() const { return pid_; }

private:
    void read_output(int fd);

    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool closed_ = false;
};

}  // namespace quorvi::nettest
