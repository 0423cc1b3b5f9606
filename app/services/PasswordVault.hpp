// The two passwords of the central store (the host's access password, account "host-pin"; the
// last quick-connect password, account "quick-connect-password") over the system's credential
// store. When the store cannot take or give a secret, it lives in memory for the run (one
// warning); it never goes to a file. Passwords from the former settings keys move into the store
// and leave the settings only once the store confirmed it holds them. Only a store that answers
// "not found" is taken as holding nothing: a locked or unreachable one never leads to deleting or
// replacing anything.
#pragma once

#include "app/platform/CredentialStore.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/services/SettingsStore.hpp"

#include <map>
#include <mutex>
#include <string>

namespace quorvi::app {

class PasswordVault {
public:
    static constexpr const char* kHostPinAccount = "host-pin";
    static constexpr const char* kQuickConnectAccount = "quick-connect-password";

    PasswordVault(platform::CredentialStore& store, QuorviLogger& logger);

    // This run's value when the store could not take it, else the store's answer.
    platform::CredentialRead read(const std::string& account);
    // Stores the secret; when the store does not confirm, keeps it in memory for the run.
    void store(const std::string& account, const std::string& secret);
    // Forgets this run's value and removes the store's item. False (with the one warning) when
    // the store did not confirm: its item, if any, is still there.
    bool remove(const std::string& account);
    // The value at start (note 1): the store's item; else the former settings key's value, moved
    // into the store (and removed from the settings once the store confirmed); else not found.
    // With the store unavailable the former key's value is used as it is and stays where it is.
    platform::CredentialRead load(const std::string& account, const std::string& legacyKey, SettingsStore& settings);

private:
    void warnOnce();

    platform::CredentialStore& store_;
    QuorviLogger& logger_;
    std::mutex mutex_;
    std::map<std::string, std::string> memory_;
    bool warned_ = false;
};

}  // namespace quorvi::app
