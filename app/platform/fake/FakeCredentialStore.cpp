/*
 * Keeps secrets in a map and answers according to the current mode. Reads, stores and removals are
 * logged before the mode is checked, so refused calls appear in the log as well. A single mutex
 * covers the mode, items and log.
 */
#include "app/platform/fake/FakeCredentialStore.hpp"

namespace quorvi::app::platform {

CredentialRead FakeCredentialStore::read(const std::string& account) {
    const std::lock_guard lock(mutex_);
    calls_.push_back("read " + account);
    // Only this mode stops reads; a refusing store still answers from its items.
    if (mode_ == Mode::unavailable) return CredentialUnavailable{};
    const auto it = items_.find(account);
    if (it == items_.end()) return CredentialNotFound{};
    return CredentialFound{it->second};
}

bool FakeCredentialStore::store(const std::string& account, const std::string& secret) {
    const std::lock_guard lock(mutex_);
    calls_.push_back("store " + account + " " + secret);
    if (mode_ != Mode::working) return false;
    items_[account] = secret;
    return true;
}

bool FakeCredentialStore::remove(const std::string& account) {
    const std::lock_guard lock(mutex_);
    calls_.push_back("remove " + account);
    if (mode_ != Mode::working) return false;
    // Removing an account that is not there still succeeds.
    items_.erase(account);
    return true;
}

void FakeCredentialStore::setMode(Mode mode) {
    const std::lock_guard lock(mutex_);
    mode_ = mode;
}

// Ignores the mode, so a test can place items while writes are refused.
void FakeCredentialStore::put(const std::string& account, const std::string& secret) {
    const std::lock_guard lock(mutex_);
    items_[account] = secret;
}

std::map<std::string, std::string> FakeCredentialStore::items() const {
    const std::lock_guard lock(mutex_);
    return items_;
}

std::vector<std::string> FakeCredentialStore::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace quorvi::app::platform
