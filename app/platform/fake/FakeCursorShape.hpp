// A cursor a test sets; counts how often it was asked for.
#pragma once

#include "app/platform/CursorShape.hpp"

#include <mutex>

namespace quorvi::app::platform {

class FakeCursorShape final : public CursorShape {
public:
    std::optional<CursorImage> current() override {
        const std::lock_guard lock(mutex_);
        ++asked_;
        return image_;
    }
    void set(std::optional<CursorImage> image) {
        const std::lock_guard lock(mutex_);
        image_ = std::move(image);
    }
    int asked() {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::optional<CursorImage> image_;
    int asked_ = 0;
};

}  // namespace quorvi::app::platform
