/*
 * Owns a pidfd, which is opened and signalled through raw system calls and closed on destruction
 * or when another is moved in.
 */
#include "app/platform/linux/PidFd.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvi::app::platform {

std::optional<PidFd> PidFd::open(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return std::nullopt;
    return PidFd(fd);
}

PidFd& PidFd::operator=(PidFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

PidFd::~PidFd() {
    if (fd_ >= 0) ::close(fd_);
}

bool PidFd::signal(int signal) const {
    return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

bool PidFd::exited() const {
    // A moved-from object holds no process and reads as exited.
    if (fd_ < 0) return true;
    // The zero timeout makes this a question, not a wait; a pidfd turns readable when its process
    // exits.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace quorvi::app::platform
