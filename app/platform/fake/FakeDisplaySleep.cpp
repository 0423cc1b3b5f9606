/*
 * Grants display-sleep holds in memory: inhibit hands out a cookie and release drops it, and both
 * log the request first. One mutex covers the log, the held cookies and the refusing flag.
 */
#include "app/platform/fake/FakeDisplaySleep.hpp"

#include <algorithm>

namespace quorvi::app::platform {

std::optional<DisplaySleep::Hold> FakeDisplaySleep::inhibit(const std::string& reason) {
    const std::lock_guard lock(mutex_);
    calls_.push_back("inhibit " + reason);
    if (refusing_) return std::nullopt;
    // A refused request is logged above but uses up no cookie: after a grant of 1 and a refusal,
    // the next grant gets 2.
    held_.push_back(++lastCookie_);
    return Hold{Hold::Kind::screenSaverService, lastCookie_};
}

void FakeDisplaySleep::release(const Hold& hold) {
    const std::lock_guard lock(mutex_);
    calls_.push_back("release " + std::to_string(hold.cookie));
    // A cookie that is not held leaves the list as it was, though the release is still logged.
    std::erase(held_, hold.cookie);
}

void FakeDisplaySleep::setRefusing(bool refusing) {
    const std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

std::vector<std::string> FakeDisplaySleep::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t FakeDisplaySleep::heldCount() const {
    const std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace quorvi::app::platform
