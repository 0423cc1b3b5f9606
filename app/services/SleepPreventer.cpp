/*
 * Turns on and off requests into taking or releasing one display-sleep hold, with hold_ itself as
 * the state.
 */
#include "app/services/SleepPreventer.hpp"

namespace quorvi::app {

SleepPreventer::SleepPreventer(platform::DisplaySleep& displaySleep, std::function<std::string()> reason)
    : displaySleep_(displaySleep), reason_(std::move(reason)) {}

SleepPreventer::~SleepPreventer() { setEnabled(false); }

void SleepPreventer::setEnabled(bool enabled) {
    if (enabled == isActive()) return;
    if (!enabled) {
        // The check above guarantees that a hold exists here.
        displaySleep_.release(*hold_);
        hold_.reset();
        return;
    }
    hold_ = displaySleep_.inhibit(reason_());
}

}  // namespace quorvi::app
