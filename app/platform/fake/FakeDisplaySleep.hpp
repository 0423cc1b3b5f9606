// Display-sleep holds recorded instead of made: each granted hold gets the next cookie (from 1);
// `setRefusing(true)` makes holds fail.
#pragma once

#include "app/platform/DisplaySleep.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::platform {

class FakeDisplaySleep final : public DisplaySleep {
public:
    std::optional<Hold> inhibit(const std::string& reason) override;
    void release(const Hold& hold) override;

    void setRefusing(bool refusing);
    // "inhibit <reason>" and "release <cookie>", in call order.
    std::vector<std::string> calls() const;
    // Holds granted and not yet released.
    std::size_t heldCount() const;

private:
    mutable std::mutex mutex_;
    bool refusing_ = false;
    std::uint32_t lastCookie_ = 0;
    std::vector<std::uint32_t> held_;
    std::vector<std::string> calls_;
};

}  // namespace quorvi::app::platform
