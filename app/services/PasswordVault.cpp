/*
 * Puts passwords in the system's credential store and falls back to a map in memory when the store
 * refuses one. Reads consult the map first, so an entry there hides whatever the store holds for
 * that account. The mutex guards the map and the warning flag, and is released before the
 * credential store or the logger is called.
 */
#include "app/services/PasswordVault.hpp"

namespace quorvi::app {

PasswordVault::PasswordVault(platform::CredentialStore& store, QuorviLogger& logger) : store_(store), logger_(logger) {}

void PasswordVault::warnOnce() {
    {
        std::lock_guard lock(mutex_);
        // Test and set share one lock, so of several threads failing together one logs.
        if (warned_) return;
        warned_ = true;
    }
    logger_.warn("APP", "The system's secret store cannot be used; passwords are kept in memory for this run only");
}

platform::CredentialRead PasswordVault::read(const std::string& account) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = memory_.find(account); it != memory_.end()) return platform::CredentialFound{it->second};
    }
    platform::CredentialRead result = store_.read(account);
    if (std::holds_alternative<platform::CredentialUnavailable>(result)) warnOnce();
    return result;
}

void PasswordVault::store(const std::string& account, const std::string& secret) {
    if (store_.store(account, secret)) {
        std::lock_guard lock(mutex_);
        // A value left from an earlier failure would otherwise keep hiding the one just stored.
        memory_.erase(account);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        memory_[account] = secret;
    }
    warnOnce();
}

bool PasswordVault::remove(const std::string& account) {
    {
        std::lock_guard lock(mutex_);
        memory_.erase(account);
    }
    if (store_.remove(account)) return true;
    warnOnce();
    return false;
}

platform::CredentialRead PasswordVault::load(const std::string& account, const std::string& legacyKey,
                                             SettingsStore& settings) {
    const platform::CredentialRead stored = read(account);
    const std::optional<std::string> legacy = settings.stringValue(legacyKey);
    if (std::holds_alternative<platform::CredentialFound>(stored)) {
        // The store holds the password: a copy left under the former key has no use.
        if (settings.contains(legacyKey)) settings.remove(legacyKey);
        return stored;
    }
    if (!legacy) return stored;
    // An unavailable store fails the first test, so nothing is written to it; its item, if any,
    // might differ from the former value.
    if (std::holds_alternative<platform::CredentialNotFound>(stored) && store_.store(account, *legacy)) {
        settings.remove(legacyKey);
    } else {
        {
            std::lock_guard lock(mutex_);
            // Later calls to read find the password here, while the settings keep their copy for
            // the next start.
            memory_[account] = *legacy;
        }
        warnOnce();
    }
    return platform::CredentialFound{*legacy};
}

}  // namespace quorvi::app
