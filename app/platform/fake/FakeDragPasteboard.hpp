// A drag a test sets up, field by field.
#pragma once

#include "app/platform/DragPasteboard.hpp"

#include <mutex>

namespace quorvi::app::platform {

// Holds one drag's types, URIs and optional PNG under a mutex. A new drag replaces all of them and
// raises the count in one locked step, but each getter locks separately, so a drag between two
// reads can mix old and new content.
class FakeDragPasteboard final : public DragPasteboard {
public:
    std::uint64_t changeCount() override {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    std::vector<std::string> types() override {
        const std::lock_guard lock(mutex_);
        return types_;
    }
    std::vector<std::string> uris() override {
        const std::lock_guard lock(mutex_);
        return uris_;
    }
    std::optional<std::vector<std::uint8_t>> imagePng(std::size_t maxBytes) override {
        const std::lock_guard lock(mutex_);
        // The limit is inclusive: a PNG of exactly maxBytes is returned, while one byte more gives
        // the same nullopt as no image.
        if (!png_ || png_->size() > maxBytes) return std::nullopt;
        return png_;
    }
    // A new drag takes the pasteboard over with this content.
    void drag(std::vector<std::string> types, std::vector<std::string> uris = {},
              std::optional<std::vector<std::uint8_t>> png = std::nullopt) {
        const std::lock_guard lock(mutex_);
        // The count rises even when the new drag carries the same content.
        ++count_;
        types_ = std::move(types);
        uris_ = std::move(uris);
        png_ = std::move(png);
    }

private:
    std::mutex mutex_;
    std::uint64_t count_ = 0;
    std::vector<std::string> types_, uris_;
    std::optional<std::vector<std::uint8_t>> png_;
};

}  // namespace quorvi::app::platform
