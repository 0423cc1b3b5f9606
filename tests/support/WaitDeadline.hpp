#pragma once

// Every wait in a test has an end: these wait at most a given time and otherwise fail the test
// with a WaitTimedOut exception that names what was waited for and where. A wait with no time
// limit of its own gets kHangLimit, which no passing test comes near, so that only a hang
// reaches it.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>

namespace quorvi::testsupport {

inline constexpr std::chrono::seconds kHangLimit{120};

class WaitTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void wait_timed_out(std::string_view what, std::chrono::milliseconds limit,
                                        const std::source_location& where) {
    throw WaitTimedOut(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": waited " +
                       std::to_string(limit.count()) + " ms for " + std::string(what) + " in vain");
}

// Waits until the future (std::future or std::shared_future) is ready.
template <typename Future>
void wait_within(const Future& future, std::string_view what, std::chrono::milliseconds limit = kHangLimit,
                 std::source_location where = std::source_location::current()) {
    if (future.wait_for(limit) != std::future_status::ready) wait_timed_out(what, limit, where);
}

// The future's value (or its exception), once it is ready.
template <typename Future>
decltype(auto) get_within(Future&& future, std::string_view what, std::chrono::milliseconds limit = kHangLimit,
                          std::source_location where = std::source_location::current()) {
    wait_within(future, what, limit, where);
    return future.get();
}

// Waits on `cv` (with `lock` held) until `ready()` holds.
template <typename Lock, typename Predicate>
void wait_within(std::condition_variable& cv, Lock& lock, Predicate ready, std::string_view what,
                 std::chrono::milliseconds limit = kHangLimit,
                 std::source_location where = std::source_location::current()) {
    if (!cv.wait_for(lock, limit, std::move(ready))) wait_timed_out(what, limit, where);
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
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    wait_timed_out(what, limit, where);
}

}  // namespace quorvi::testsupport
