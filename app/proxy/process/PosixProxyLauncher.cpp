/*
 * Starts proxy processes with posix_spawn and watches each through a pidfd, which turns readable
 * when the process ends. The Child record is shared between the launcher's map and the handle
 * given to the caller, so reap can mark it ended for both. Exits arrive through Qt's event loop,
 * which must run on the launching thread. Destroying the launcher stops the watching but does not
 * end the processes.
 */
#include "app/proxy/process/PosixProxyLauncher.hpp"

#include <QSocketNotifier>

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/wait.h>

extern char** environ;

namespace quorvi::app {

struct PosixProxyLauncher::Child {
    pid_t pid = 0;
    // Is -1 once closed, so a later terminate() cannot signal through a descriptor number that has
    // been reused.
    int pidfd = -1;
    bool running = true;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onExit;
};

namespace {

// By system call: the C library's header declares these without C linkage.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int signalPidfd(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

class PosixProxyProcess final : public ProxyProcess {
public:
    explicit PosixProxyProcess(std::shared_ptr<PosixProxyLauncher::Child> child) : child_(std::move(child)) {}
    pid_t pid() const override { return child_->pid; }
    bool isRunning() const override { return child_->running; }
    void terminate() override {
        // Both tests are needed: after the launcher is destroyed, running can still be true while
        // the pidfd is closed.
        if (child_->running && child_->pidfd >= 0) signalPidfd(child_->pidfd, SIGTERM);
    }

private:
    std::shared_ptr<PosixProxyLauncher::Child> child_;
};

}  // namespace

PosixProxyLauncher::PosixProxyLauncher(std::filesystem::path executable) : executable_(std::move(executable)) {}

PosixProxyLauncher::~PosixProxyLauncher() {
    for (auto& [pidfd, child] : children_) {
        // The notifier goes before its descriptor is closed, so Qt never watches a closed one.
        child->notifier.reset();
        ::close(pidfd);
        child->pidfd = -1;
    }
}

std::optional<std::filesystem::path> PosixProxyLauncher::executable() const {
    if (executable_.empty() || ::access(executable_.c_str(), X_OK) != 0) return std::nullopt;
    return executable_;
}

std::shared_ptr<ProxyProcess> PosixProxyLauncher::launch(const std::filesystem::path& executable,
                                                         const std::vector<std::string>& arguments,
                                                         std::function<void()> onExit) {
    // Inside an exit callback the notifier that led there is still delivering its signal, so spent
    // ones are freed only by a launch outside reap.
    if (!reaping_) spentNotifiers_.clear();
    std::string program = executable.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    // posix_spawn takes mutable pointers, so the words are copied and must live until it returns.
    // With 17 words argv holds 19 pointers: program, words and the closing null.
    std::vector<std::string> words = arguments;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        // Without a pidfd it cannot be watched: end it at once.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->pidfd = pidfd;
    child->onExit = std::move(onExit);
    child->notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
    QObject::connect(child->notifier.get(), &QSocketNotifier::activated, [this, pidfd] { reap(pidfd); });
    children_[pidfd] = child;
    return std::make_shared<PosixProxyProcess>(child);
}

void PosixProxyLauncher::reap(int pidfd) {
    const auto it = children_.find(pidfd);
    if (it == children_.end()) return;
    // Zeroed first: with WNOHANG a process still running gives success and leaves si_pid at 0.
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0 ||
        info.si_pid == 0)
        return;  // not ended yet
    std::shared_ptr<Child> child = std::move(it->second);
    // Erased before onExit runs, because a launch made there may receive the same descriptor
    // number as its key.
    children_.erase(it);
    child->running = false;
    child->notifier->setEnabled(false);
    spentNotifiers_.push_back(std::move(child->notifier));  // its signal is being delivered
    ::close(pidfd);
    child->pidfd = -1;
    if (auto onExit = std::move(child->onExit)) {
        reaping_ = true;
        // The callback may launch again but must not destroy the launcher, whose flag is written
        // afterwards.
        onExit();
        reaping_ = false;
    }
}

}  // namespace quorvi::app
