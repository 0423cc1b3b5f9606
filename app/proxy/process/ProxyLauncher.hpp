// Starting dock-proxy processes: the real launcher spawns them, tests give the manager their own.
// Main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

// One started proxy process.
class ProxyProcess {
public:
    virtual ~ProxyProcess() = default;
    virtual pid_t pid() const = 0;
    // Until its exit has been seen (and the process reaped).
    virtual bool isRunning() const = 0;
    // Asks a running process to end (SIGTERM); nothing once it has ended.
    virtual void terminate() = 0;
};

class ProxyLauncher {
public:
    virtual ~ProxyLauncher() = default;
    // The executable proxies are started from; nothing when it is unknown.
    virtual std::optional<std::filesystem::path> executable() const = 0;
    // Starts `executable` with `arguments` (the words after the program's name). `onExit` runs
    // once, on the main thread, after the process ended and was reaped, whether or not the caller
    // still holds the process object. Null when the process could not be started.
    virtual std::shared_ptr<ProxyProcess> launch(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::function<void()> onExit) = 0;
};

}  // namespace quorvi::app
