/*
 * Runs a command as a child process and gathers its standard output and error through one pipe.
 * The constructor forks and starts a reader thread, which appends to a shared string under a mutex
 * and wakes waiters until the pipe ends. Stopping ends and reaps the child first and joins the
 * reader after that.
 */
#include "tests/net/support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorvi::nettest {

ChildProcess::ChildProcess(const std::string& ns, std::vector<std::string> argv) {
    if (!ns.empty()) argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    // The pointers refer into argv, so they are taken after the insert. They are built before the
    // fork because a child of a threaded process should not allocate before exec.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe out of other children, whose copy of the write end would delay
    // its end. The dup2 copies do not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        // A test killed midway takes its servers with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held this end open, the reader would not see the end of the pipe.
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::read_output(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    close(fd);
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || output_.find(text) != std::string::npos; });
    return output_.find(text) != std::string::npos;
}

std::string ChildProcess::output() const {
    const std::lock_guard lock(mutex_);
    return output_;
}

void ChildProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Polls in 10 ms steps, so SIGKILL follows after 500 rounds.
        for (int waited_ms = 0; waitpid(pid_, &status, WNOHANG) == 0; waited_ms += 10) {
            if (waited_ms == 5000) kill(pid_, SIGKILL);
            usleep(10 * 1000);
        }
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
}

}  // namespace quorvi::nettest
