// WindowControl that records each request ("activate 0x10", "close 0x10", ...) and answers as set.
#pragma once

#include "app/platform/WindowControl.hpp"

#include <set>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// Logs the requests that would change a window and answers them from the gone set. Queries are
// answered from what the test set and leave no log entry.
class FakeWindowControl final : public WindowControl {
public:
    bool activate(std::uint32_t window) override { return record("activate", window); }
    bool raise(std::uint32_t window) override { return record("raise", window); }
    bool moveResize(std::uint32_t window, const Rect& bounds) override;
    bool minimise(std::uint32_t window) override { return record("minimise", window); }
    bool setFullScreen(std::uint32_t window, bool on) override {
        // The direction is part of the name: turning it off for window 0x10 logs "unfullscreen
        // 0x10".
        return record(on ? "fullscreen" : "unfullscreen", window);
    }
    bool close(std::uint32_t window) override { return record("close", window); }
    // Windows count as resizable until setFixedSize names them.
    bool isSizeSettable(std::uint32_t window) override { return !fixedSize_.contains(window); }
    std::optional<std::uint32_t> focusedWindow() override { return focused_; }

    // Refers to the live log, which later requests extend; copy it to keep an earlier state.
    const std::vector<std::string>& calls() const { return calls_; }
    // Focus changes only here: activate is logged but does not move it.
    void setFocused(std::optional<std::uint32_t> w) { focused_ = w; }
    void setFixedSize(std::uint32_t window) { fixedSize_.insert(window); }
    // Requests about `window` fail (as for a window that is gone).
    void setGone(std::uint32_t window) { gone_.insert(window); }

private:
    bool record(const std::string& what, std::uint32_t window);
    std::vector<std::string> calls_;
    std::optional<std::uint32_t> focused_;
    std::set<std::uint32_t> fixedSize_, gone_;
};

}  // namespace quorvi::app::platform
