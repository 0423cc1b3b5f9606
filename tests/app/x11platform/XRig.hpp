// What the X11 platform tests share: xwin windows, the X tools as oracles, and deadline-bound
// polling. The program runs under xenv, so DISPLAY names a server of its own.
#pragma once

#include "app/platform/Geometry.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvi::app::xtest {

// Runs a shell command (bounded by `timeout 10`) and gives its standard output.
std::string sh(const std::string& command);

// One xwin window: started with `args`, ready once it printed that it is mapped.
class XWin {
public:
    explicit XWin(const std::vector<std::string>& args);
    std::uint32_t id() const { return id_; }
    pid_t pid() const { return process_->pid(); }
    // Sends a command line and waits for its "drawn"/"unmapped" answer (false when none came).
    bool command(const std::string& line);
    nettest::LineProcess& process() { return *process_; }

private:
    std::unique_ptr<nettest::LineProcess> process_;
    std::uint32_t id_ = 0;
};

std::string hex(std::uint32_t id);

// The window's client area in root coordinates as `xwininfo` reports it (none when it cannot).
std::optional<platform::Rect> xwininfo(std::uint32_t id);

// Polls `done` every 10 ms until it holds or `limit` passes; says whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quorvi::app::xtest
