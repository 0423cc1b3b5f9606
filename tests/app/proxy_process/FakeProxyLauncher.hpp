// A launcher that starts nothing: it records each launch, hands out processes whose pid is the
// test program's own (so that the test itself can connect to the manager's server as the proxy),
// and lets the test end them.
#pragma once

#include "app/proxy/process/ProxyLauncher.hpp"

#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvi::app::proctest {

class FakeProxyProcess final : public ProxyProcess {
public:
    pid_t pid() const override { return pidValue; }
    bool isRunning() const override { return running; }
    void terminate() override { ++terminateRequests; }

    pid_t pidValue = ::getpid();
    bool running = true;
    int terminateRequests = 0;
};

class FakeProxyLauncher final : public ProxyLauncher {
public:
    struct Launch {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::shared_ptr<FakeProxyProcess> process;
        std::function<void()> onExit;
    };

    std::optional<std::filesystem::path> executable() const override { return executablePath; }
    std::shared_ptr<ProxyProcess> launch(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         std::function<void()> onExit) override {
        if (failNext) {
            failNext = false;
            return nullptr;
        }
        auto process = std::make_shared<FakeProxyProcess>();
        if (nextPID) process->pidValue = *std::exchange(nextPID, std::nullopt);
        launches.push_back({executable, arguments, process, std::move(onExit)});
        return process;
    }

    // The launch's process ended (on the main thread, as the real launcher reports it).
    void exit(std::size_t index) {
        launches.at(index).process->running = false;
        launches.at(index).onExit();
    }

    std::optional<std::filesystem::path> executablePath = std::filesystem::path("/opt/quorvi/bin/quorvi");
    bool failNext = false;
    // The process id the next launch gets (else the test program's own).
    std::optional<pid_t> nextPID;
    std::vector<Launch> launches;
};

}  // namespace quorvi::app::proctest
