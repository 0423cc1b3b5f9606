// Permissions as a test sets them; counts the probes.
#pragma once

#include "app/platform/Permissions.hpp"

namespace quorvi::app::platform {

class FakePermissions final : public Permissions {
public:
    explicit FakePermissions(PermissionState state = {}) : state_(state) {}
    PermissionState check() override {
        ++checks_;
        return state_;
    }
    void set(PermissionState state) { state_ = state; }
    int checks() const { return checks_; }

private:
    PermissionState state_;
    int checks_ = 0;
};

}  // namespace quorvi::app::platform
