/*
 * Hands the application over to a fresh process. The old process spawns the new one with its own
 * pid in an argument; the new one reads that pid back and blocks on a pidfd until the old one is
 * gone or the limit passes. The flag prefix is shared by both halves.
 */
#include "app/main/Relaunch.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

extern char** environ;

namespace quorvi::app::relaunch {

bool spawnSuccessor(const std::filesystem::path& executable) {
    const std::string program = executable.string();
    const std::string waitArgument = std::string(kWaitPidFlag) + std::to_string(getpid());
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(waitArgument.c_str()), nullptr};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    // A session of its own: the successor outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    // The spawned process would otherwise inherit the signals blocked in the calling thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t child = 0;
    const int result = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

std::optional<int> waitPidArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (!argument.starts_with(kWaitPidFlag)) continue;
        const std::string_view digits = argument.substr(kWaitPidFlag.size());
        int pid = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        // What follows the flag must be a whole number above 1: "--wait-pid=4242" gives 4242;
        // "--wait-pid=42x", an empty value and "--wait-pid=1" give nothing.
        if (error != std::errc() || end != digits.data() + digits.size() || pid <= 1) return std::nullopt;
        return pid;
    }
    return std::nullopt;
}

bool waitForProcessEnd(int pid, std::chrono::milliseconds limit) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process is already gone, which counts as ended.
    if (fd < 0) return errno == ESRCH;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    close(fd);
    // A pidfd turns readable when its process ends; a timeout leaves 0 here.
    return ready > 0;
}

}  // namespace quorvi::app::relaunch
