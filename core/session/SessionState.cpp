/*
 * Implements the session's shared state as short locked operations that tasks and application
 * threads can call side by side. Results leave as copies or moved-out values, so callers work on
 * them without a lock. A check and the change that depends on it share one lock.
 */
#include "core/session/SessionState.hpp"

namespace quorvi::session {

bool WindowIdSet::insert(std::uint32_t window_id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(window_id).second;
}

bool WindowIdSet::erase(std::uint32_t window_id) {
    std::lock_guard lock(mutex_);
    return ids_.erase(window_id) != 0;
}

bool WindowIdSet::contains(std::uint32_t window_id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(window_id);
}

void UpgradeHold::set(Clock::time_point until) {
    std::lock_guard lock(mutex_);
    until_ = until;
}

void UpgradeHold::clear() {
    std::lock_guard lock(mutex_);
    until_.reset();
}

std::optional<UpgradeHold::Clock::time_point> UpgradeHold::get() const {
    std::lock_guard lock(mutex_);
    return until_;
}

bool PendingIceCandidates::push(std::string candidate) {
    std::lock_guard lock(mutex_);
    if (candidates_.size() >= kLimit) return false;
    candidates_.push_back(std::move(candidate));
    return true;
}

std::vector<std::string> PendingIceCandidates::take_all() {
    std::lock_guard lock(mutex_);
    // Reading and emptying are one step: a candidate pushed meanwhile is either in this batch or
    // waits for the next.
    return std::exchange(candidates_, {});
}

std::size_t PendingIceCandidates::size() const {
    std::lock_guard lock(mutex_);
    return candidates_.size();
}

void PendingProbes::insert(std::uint64_t probe_id, AnswerSender sender) {
    // Declared before the lock and so destroyed after it: the old sender is released with the
    // mutex already free.
    AnswerSender replaced;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = pending_.try_emplace(probe_id, std::move(sender));
    if (!inserted) {
        replaced = std::move(it->second);
        // try_emplace leaves its argument unmoved when the key exists, so sender is still whole
        // here.
        it->second = std::move(sender);
    }
}

// Removes what it hands out, so an answer and a timeout for the same probe cannot both get the
// sender.
std::optional<PendingProbes::AnswerSender> PendingProbes::take(std::uint64_t probe_id) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(probe_id);
    if (it == pending_.end()) return std::nullopt;
    auto sender = std::move(it->second);
    pending_.erase(it);
    return sender;
}

std::size_t PendingProbes::size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void HostDiagCell::set(HostDiagSnapshot snapshot) {
    std::unique_lock lock(mutex_);
    snapshot_ = std::move(snapshot);
}

// Copies under a shared lock, so readers do not block one another.
HostDiagSnapshot HostDiagCell::get() const {
    std::shared_lock lock(mutex_);
    return snapshot_;
}

}  // namespace quorvi::session
