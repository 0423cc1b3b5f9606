/*
 * Accounts for video memory in bytes against fixed limits. Decoded pictures are counted under a
 * mutex by reserve(), and the move-only Reservation gives its bytes back when destroyed or
 * overwritten. Encoded packets use a lock-free counter whose takers must give back themselves.
 */
#include "app/client/video/VideoMemoryBudget.hpp"

#include <cstdio>
#include <utility>

namespace quorvi::app::video {

VideoMemoryBudget& VideoMemoryBudget::process() {
    static VideoMemoryBudget budget;
    return budget;
}

VideoMemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

VideoMemoryBudget::Reservation& VideoMemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The old bytes go back only here, so a new reservation assigned over an old one counts
        // beside it until now.
        if (budget_ != nullptr) budget_->release(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

VideoMemoryBudget::Reservation::~Reservation() {
    if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<VideoMemoryBudget::Reservation> VideoMemoryBudget::reserve(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Subtracting avoids a sum that could wrap: with limit 256, 200 reserved and 60 asked, 200 >
    // 196 refuses.
    if (bytes > limit_ || reserved_ > limit_ - bytes) return std::nullopt;
    reserved_ += bytes;
    // Moving from the temporary clears its budget_, so its destructor skips release(), which would
    // lock mutex_ again.
    return Reservation(this, bytes);
}

bool VideoMemoryBudget::PacketBytes::take(std::size_t bytes) {
    std::uint64_t used = used_.load(std::memory_order_relaxed);
    // A failed exchange reloads `used`, so the limit is checked again before each retry.
    do {
        if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

std::uint64_t VideoMemoryBudget::reservedBytes() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

void VideoMemoryBudget::release(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
}

void VideoMemoryBudget::setOnWarning(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(mutex_);
    onWarning_ = std::move(fn);
}

void VideoMemoryBudget::warn(const std::string& text) {
    std::function<void(const std::string&)> fn;
    {
        // Copied out so that the callback runs unlocked and may call this budget.
        std::lock_guard lock(mutex_);
        fn = onWarning_;
    }
    if (fn) {
        fn(text);
    } else {
        std::fprintf(stderr, "quorvi: video: %s\n", text.c_str());
    }
}

}  // namespace quorvi::app::video
