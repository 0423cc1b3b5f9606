// A credential store in memory for tests and for runs without the real one: holds items by
// account, can be made to refuse writes or to be unavailable, and records every call in order.
#pragma once

#include "app/platform/CredentialStore.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::platform {

class FakeCredentialStore final : public CredentialStore {
public:
    enum class Mode {
        working,      // reads answer from the items, writes are kept
        refusing,     // reads answer from the items, writes and removals are refused
        unavailable,  // reads answer unavailable, writes and removals are refused
    };

    CredentialRead read(const std::string& account) override;
    bool store(const std::string& account, const std::string& secret) override;
    bool remove(const std::string& account) override;

    void setMode(Mode mode);
    // Puts an item in place without recording a call.
    void put(const std::string& account, const std::string& secret);
    std::map<std::string, std::string> items() const;
    // "read <account>", "store <account> <secret>" and "remove <account>", in call order.
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    Mode mode_ = Mode::working;
    std::map<std::string, std::string> items_;
    std::vector<std::string> calls_;
};

}  // namespace quorvi::app::platform
