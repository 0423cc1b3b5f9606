#pragma once

// The files one session receives at once, bounded: a peer cannot make a session hold open more
// folders and part files than this.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvi::session::files {

inline constexpr std::size_t kMaxConcurrentBlobs = 8;

class BlobSlots {
public:
    // One reception's place; given back when released.
    class Permit {
    public:
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&&) = delete;
        ~Permit() {
            if (slots_) slots_->release();
        }

    private:
        friend class BlobSlots;
        explicit Permit(std::shared_ptr<BlobSlots> slots) : slots_(std::move(slots)) {}
        std::shared_ptr<BlobSlots> slots_;
    };

    static std::shared_ptr<BlobSlots> make(std::size_t limit = kMaxConcurrentBlobs) {
        return std::shared_ptr<BlobSlots>(new BlobSlots(limit));
    }

    // A place, or nothing when `limit` receptions hold one.
    static std::optional<Permit> try_acquire(const std::shared_ptr<BlobSlots>& slots) {
        std::lock_guard lock(slots->mutex_);
        if (slots->in_use_ >= slots->limit_) return std::nullopt;
        ++slots->in_use_;
        return Permit(slots);
    }

private:
    explicit BlobSlots(std::size_t limit) : limit_(limit) {}
    void release() {
        std::lock_guard lock(mutex_);
        --in_use_;
    }

    mutable std::mutex mutex_;
    const std::size_t limit_;
    std::size_t in_use_ = 0;
};

}  // namespace quorvi::session::files
