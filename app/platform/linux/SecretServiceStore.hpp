// Passwords in the desktop's Secret Service (gnome-keyring, KWallet) through libsecret's
// synchronous API, run on a queue of its own: items of the schema "org.quorvi.Password" with the
// attribute "account", stored in the default collection. The connection is made on the queue when
// the store is created; each call waits at most `timeout` (a read while the connection is still
// being made included) and then answers unavailable. A locked item reads as unavailable, never as
// absent; nothing is ever unlocked or prompted for.
//
// Every libsecret call runs with a cancellable of its own. A caller that stops waiting cancels its
// call and every call still queued or running ahead of it (the connection included, which then
// stays unmade: the store answers unavailable for the rest of its life), so a service that never
// answers holds the queue no longer than one caller's wait. Closing or destroying the store cancels
// whatever is left; the destructor returns once the queue has stopped, whatever the service does.
#pragma once

#include "app/platform/CredentialStore.hpp"
#include "app/support/Clock.hpp"
#include "app/support/SerialQueue.hpp"

#include <chrono>
#include <memory>

namespace quorvi::app::platform {

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(Duration timeout = std::chrono::seconds(3));
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    CredentialRead read(const std::string& account) override;
    bool store(const std::string& account, const std::string& secret) override;
    // Clears every item of the account (secret_service_clear_sync); a locked item is not removed
    // and the call answers false.
    bool remove(const std::string& account) override;
    // Gives the service up, from any thread: the calls queued or running are cancelled and every
    // later one answers unavailable at once (the application is ending).
    void close();

private:
    struct Service;
    Duration timeout_;
    // The connection is touched on the queue only; shared with work that may outlive a
    // timed-out call.
    std::shared_ptr<Service> service_;
    SerialQueue queue_;
};

}  // namespace quorvi::app::platform
