#pragma once

// Every wait in a test has an end: these wait at most a given time, and then fail naming what
// was waited for and where. A wait with no time limit of its own gets kHangLimit, which no
// passing test comes near, so that only a hang reaches it.
//
// How a wait fails depends on what is left behind. Where nothing is (a child process is killed
// and reaped; a task on a test runtime is cancelled and has ended; an io_context run on the
// waiting thread simply is not run any further), it throws WaitTimedOut,
// which fails the test and lets the others run. A future's producer, though, goes on in another
// thread with references into the test, which unwinding would free under it: such a wait ends
// the test program instead (abort, after saying what it waited for).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvi::testsupport {

inline constexpr std::chrono::seconds kHangLimit{120};

class WaitTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::string timed_out_text(std::string_view what, std::chrono::milliseconds limit,
                                  const std::source_location& where) {
    return std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": waited " +
           std::to_string(limit.count()) + " ms for " + std::string(what) + " in vain";
}

[[noreturn]] inline void wait_timed_out(std::string_view what, std::chrono::milliseconds limit,
                                        const std::source_location& where) {
    throw WaitTimedOut(timed_out_text(what, limit, where));
}

[[noreturn]] inline void abort_timed_out(std::string_view what, std::chrono::milliseconds limit,
                                         const std::source_location& where) {
    std::fprintf(stderr, "%s; the test program ends here, as what it waited for still runs\n",
                 timed_out_text(what, limit, where).c_str());
    std::fflush(stderr);
    std::abort();
}

// Waits until the future (std::future or std::shared_future) is ready.
template <typename Future>
void wait_within(const Future& future, std::string_view what, std::chrono::milliseconds limit = kHangLimit,
                 std::source_location where = std::source_location::current()) {
    if (future.wait_for(limit) != std::future_status::ready) abort_timed_out(what, limit, where);
}

// The future's value (or its exception), once it is ready.
template <typename Future>
decltype(auto) get_within(Future&& future, std::string_view what, std::chrono::milliseconds limit = kHangLimit,
                          std::source_location where = std::source_location::current()) {
    wait_within(future, what, limit, where);
    return future.get();
}

// Runs the io_context (on this thread) until it has no work left.
template <typename IoContext>
void run_io_within(IoContext& io, std::string_view what, std::chrono::milliseconds limit = kHangLimit,
                   std::source_location where = std::source_location::current()) {
    io.run_for(limit);
    if (!io.stopped()) wait_timed_out(what, limit, where);
}

inline void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The status waitpid gives for child `pid` once it has ended. A child still running when the
// time is up is killed and reaped before the wait fails.
inline int wait_child_within(pid_t pid, std::string_view what, std::chrono::milliseconds limit = kHangLimit,
                             std::source_location where = std::source_location::current()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) throw std::runtime_error("waitpid failed while waiting for " + std::string(what));
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_and_reap(pid);
    wait_timed_out(what, limit, where);
}

struct CommandOutput {
    int status = -1;  // the exit status; 128 + the signal when a signal ended the command
    std::string output;
};

// Runs argv (looked up on PATH) with its standard output captured, until it has closed its
// output and ended. A command still running when the time is up is killed and the wait fails.
inline CommandOutput run_command_within(const std::vector<std::string>& argv, std::string_view what,
                                        std::chrono::milliseconds limit = kHangLimit,
                                        std::source_location where = std::source_location::current()) {
    const auto system_error = [](const char* call) { return std::runtime_error(std::string(call) + ": " + std::strerror(errno)); };
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw system_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw system_error("fork");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    CommandOutput result;
    char buf[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left().count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::close(out[0]);
            kill_and_reap(pid);
            wait_timed_out(what, limit, where);
        }
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const int status = wait_child_within(pid, what, left(), where);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace quorvi::testsupport
