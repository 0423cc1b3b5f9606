// The real launcher: posix_spawn of the executable (call it from the main thread: a proxy's death
// signal follows the thread that started it), a pidfd per child, its exit seen by a socket
// notifier on the main loop and reaped with waitid, signals sent through the pidfd (never to a
// recycled pid). Every child is reaped, also one whose process object was dropped.
#pragma once

#include "app/proxy/process/ProxyLauncher.hpp"

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace quorvi::app {

class PosixProxyLauncher final : public ProxyLauncher {
public:
    // "/proc/self/exe": this program, also after its file was replaced on disk.
    static constexpr const char* kOwnExecutable = "/proc/self/exe";

    explicit PosixProxyLauncher(std::filesystem::path executable = kOwnExecutable);
    // Leaves running children running (they end with the application); reaps no more.
    ~PosixProxyLauncher() override;
    PosixProxyLauncher(const PosixProxyLauncher&) = delete;
    PosixProxyLauncher& operator=(const PosixProxyLauncher&) = delete;

    std::optional<std::filesystem::path> executable() const override;
    std::shared_ptr<ProxyProcess> launch(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         std::function<void()> onExit) override;

    struct Child;

private:
    void reap(int pidfd);

    std::filesystem::path executable_;
    std::map<int, std::shared_ptr<Child>> children_;  // by pidfd, until reaped
    // The notifiers of reaped children: one cannot go while its own signal is delivered, so they go
    // at the next launch and with the launcher (not by deleteLater, which a loop that has stopped
    // running would never honour).
    std::vector<std::unique_ptr<QSocketNotifier>> spentNotifiers_;
    bool reaping_ = false;  // inside a notifier's signal: a launch from onExit keeps them
};

}  // namespace quorvi::app
