// A process held by a pidfd: signals go to the process it was opened for even once its id is
// reused, and it reads as ended once that process has exited.
#pragma once

#include <cstdint>
#include <optional>

namespace quorvi::app::platform {

class PidFd {
public:
    // Absent when there is no such process (or pidfds are not available).
    static std::optional<PidFd> open(std::int32_t pid);

    PidFd(PidFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    PidFd& operator=(PidFd&& other) noexcept;
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    ~PidFd();

    // False when the process has ended or refuses the signal.
    bool signal(int signal) const;
    // The process has exited (it may not yet be reaped).
    bool exited() const;

private:
    explicit PidFd(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorvi::app::platform
