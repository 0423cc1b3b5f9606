// The system's protected store for secrets, one item per account name.
#pragma once

#include <string>
#include <variant>

namespace quorvi::app::platform {

struct CredentialFound {
    std::string secret;
};
struct CredentialNotFound {};
// The store could not answer: not reachable, locked, or too slow. Never a reason to act as if
// the item did not exist.
struct CredentialUnavailable {};

using CredentialRead = std::variant<CredentialFound, CredentialNotFound, CredentialUnavailable>;

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialRead read(const std::string& account) = 0;
    // True only when the store confirmed that it holds the secret now.
    virtual bool store(const std::string& account, const std::string& secret) = 0;
    // True only when the store confirmed that it holds no item for the account now (also when it
    // held none before).
    virtual bool remove(const std::string& account) = 0;
};

}  // namespace quorvi::app::platform
