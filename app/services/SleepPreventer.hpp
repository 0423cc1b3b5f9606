// Keeps the display awake while the setting to prevent display sleep is on: at most one hold,
// released when turned off or when the preventer goes.
#pragma once

#include "app/platform/DisplaySleep.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quorvi::app {

class SleepPreventer {
public:
    // `reason`: the hold's reason text in the current language, asked for at each hold.
    SleepPreventer(platform::DisplaySleep& displaySleep, std::function<std::string()> reason);
    ~SleepPreventer();
    SleepPreventer(const SleepPreventer&) = delete;
    SleepPreventer& operator=(const SleepPreventer&) = delete;

    // Nothing when the state is already the one asked for; a failed hold leaves it inactive, so
    // the next "on" tries again.
    void setEnabled(bool enabled);
    bool isActive() const { return hold_.has_value(); }

private:
    platform::DisplaySleep& displaySleep_;
    std::function<std::string()> reason_;
    std::optional<platform::DisplaySleep::Hold> hold_;
};

}  // namespace quorvi::app
