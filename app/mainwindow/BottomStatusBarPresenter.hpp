// What the status bar below the page shows: the activity dot, the last status line and the
// button that copies the diagnostic logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi::app {

struct BottomStatusBarInputs {
    bool isHostRunning = false;
    std::int64_t connectedHostCount = 0;
    std::string statusLog{};
};

struct BottomStatusBarModel {
    std::string_view dotTone{};  // "green" while hosting or connected, else "grey"
    // The whole line; the bar shows it on one line, cut short where it does not fit.
    std::string statusText{};
    std::string copyLogsText{};
};

BottomStatusBarModel present(const BottomStatusBarInputs& inputs);

}  // namespace quorvi::app
