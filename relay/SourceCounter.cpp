/*
 * Keeps the count of each source in one map under a mutex; each successful try_take() needs
 * exactly one give_back().
 */
#include "relay/SourceCounter.hpp"

namespace quorvi::relay {

bool SourceCounter::try_take(const SourceAddress& source) {
    const std::lock_guard lock(mutex_);
    auto& count = held_[source];
    if (count >= cap_) return false;
    ++count;
    return true;
}

void SourceCounter::give_back(const SourceAddress& source) {
    const std::lock_guard lock(mutex_);
    const auto it = held_.find(source);
    if (it == held_.end()) return;
    // Erasing at zero keeps sources that have left from piling up in the map.
    if (--it->second == 0) held_.erase(it);
}

std::size_t SourceCounter::held(const SourceAddress& source) const {
    const std::lock_guard lock(mutex_);
    const auto it = held_.find(source);
    return it == held_.end() ? 0 : it->second;
}

}  // namespace quorvi::relay
