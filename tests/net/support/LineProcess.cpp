/*
 * Starts a program in a process group of its own and exchanges text lines with it over two pipes.
 * read_line() collects bytes from the output pipe in buffer_ and hands out one line at a time;
 * expect() is built on it. finish() and wait_exit() reap the program and set pid_ to -1, after
 * which signal() and the destructor leave that process id alone.
 */
#include "tests/net/support/LineProcess.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvi::nettest {

LineProcess::LineProcess(const std::vector<std::string>& argv) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the program from inheriting the write end of its own input, which would
    // stop it from ever seeing end of file. The dup2 copies made below do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    // args points into the strings of `copy`, which must stay unchanged until execvp.
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        setpgid(0, 0);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and buffered output copied from the test process.
        _exit(127);
    }
    // Set in both parent and child, so the group exists whichever runs first; kill_group() needs
    // pid_ to be a group id.
    setpgid(pid_, pid_);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

LineProcess::~LineProcess() {
    if (pid_ > 0) {
        kill_group();
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

void LineProcess::kill_group() {
    // A stopped program (some tests freeze their peer) is woken so that it can die.
    kill(-pid_, SIGCONT);
    kill(-pid_, SIGKILL);
}

std::optional<std::string> LineProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read can bring several lines: "a\nb\n" returns "a" now and "b" on the next call,
        // without touching the pipe.
        if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        const auto left = std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
        // Polled even when no time is left, so that a zero timeout still reads what is waiting.
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            if (left.count() == 0) return std::nullopt;
            continue;
        }
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        // At end of file an unfinished last line stays in buffer_ and is not returned.
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> LineProcess::expect(const std::string& prefix, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One deadline covers all skipped lines, so a chatty program cannot extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto line = read_line(std::max(left, std::chrono::milliseconds(0)));
        if (!line || line->starts_with(prefix)) return line;
    }
}

void LineProcess::write_line(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) (void)!write(in_, text.data(), text.size());
}

int LineProcess::finish(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return -1;
    // A program that reads its input to the end takes this as the sign to finish.
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int result = -1;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_group();
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Lines already in buffer_ can still be read afterwards; what was left in the pipe is lost.
    if (out_ >= 0) close(out_);
    out_ = -1;
    pid_ = -1;
    return result;
}

void LineProcess::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

int LineProcess::wait_exit(std::chrono::milliseconds limit, std::source_location where) {
    if (pid_ < 0) return -1;
    // pid_ is cleared before the wait, so the destructor does not signal or reap the process again
    // if the wait throws.
    const int status = testsupport::wait_child_within(std::exchange(pid_, -1), "the program to end", limit, where);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvi::nettest
