/*
 * Hands out counted permits under one mutex, checking the total before the source's share. Each
 * permit holds a shared reference to its pool and the name of its source, which is what lets it
 * return itself to the right count from wherever it is destroyed, and keeps the pool alive until
 * then.
 */
#include "core/handshake/SourcePermits.hpp"

namespace quorvi::handshake {

SourcePermit& SourcePermit::operator=(SourcePermit&& other) noexcept {
    if (this != &other) {
        // The permit held so far goes back first; overwriting `pool_` alone would leave its count
        // taken for good.
        release();
        pool_ = std::move(other.pool_);
        source_ = std::move(other.source_);
    }
    return *this;
}

void SourcePermit::release() noexcept {
    // Moving the pointer out empties `pool_`, so a second release, or the destructor after a
    // release, does nothing.
    if (auto pool = std::move(pool_)) pool->give_back(source_);
}

std::shared_ptr<SourcePermits> SourcePermits::create(std::size_t total, std::size_t per_source) {
    return std::shared_ptr<SourcePermits>(new SourcePermits(total, per_source));
}

std::optional<SourcePermit> SourcePermits::try_acquire(const std::string& source, Shortage* why) {
    const auto shortage = [&](Shortage s) -> std::optional<SourcePermit> {
        if (why != nullptr) *why = s;
        return std::nullopt;
    };
    {
        std::lock_guard lock(mutex_);
        if (held_ >= total_) return shortage(Shortage::Total);
        // Creates a zero count for a source not seen before. With a total of 4 and a share of 2, a
        // source's third request fails here with Source while two permits remain for others.
        auto& mine = by_source_[source];
        if (mine >= per_source_) return shortage(Shortage::Source);
        ++mine;
        ++held_;
    }
    if (why != nullptr) *why = Shortage::None;
    return SourcePermit(shared_from_this(), source);
}

std::size_t SourcePermits::available() const {
    std::lock_guard lock(mutex_);
    return total_ - held_;
}

std::size_t SourcePermits::held_by(const std::string& source) const {
    std::lock_guard lock(mutex_);
    const auto it = by_source_.find(source);
    return it == by_source_.end() ? 0 : it->second;
}

void SourcePermits::give_back(const std::string& source) noexcept {
    std::lock_guard lock(mutex_);
    --held_;
    const auto it = by_source_.find(source);
    // Removing a count that reaches zero keeps the map no larger than the number of permits out.
    if (it != by_source_.end() && --it->second == 0) by_source_.erase(it);
}

}  // namespace quorvi::handshake
