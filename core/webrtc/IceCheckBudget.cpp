#include "core/webrtc/IceCheckBudget.hpp"

#include <algorithm>

namespace quorvi::webrtc {

IceCheckBudget::IceCheckBudget(std::size_t checks, Instant::duration window) : checks_(checks), window_(window) {
    taken_.reserve(checks_);
}

void IceCheckBudget::forget_before(Instant now) const {
    // The engines sharing a budget read the clock each on its own strand: instants may come a
    // little out of order, so every entry is looked at.
    std::erase_if(taken_, [&](Instant at) { return at + window_ <= now; });
}

bool IceCheckBudget::try_take(Instant now) {
    std::lock_guard lock(mutex_);
    forget_before(now);
    if (taken_.size() >= checks_) return false;
    taken_.push_back(now);
    return true;
}

Instant IceCheckBudget::next_room(Instant now) const {
    std::lock_guard lock(mutex_);
    forget_before(now);
    if (taken_.size() < checks_) return now;
    if (taken_.empty()) return now + window_;  // a budget of no checks at all
    return *std::min_element(taken_.begin(), taken_.end()) + window_;
}

}  // namespace quorvi::webrtc
