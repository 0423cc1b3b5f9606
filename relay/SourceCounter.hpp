#pragma once

// How many of something (connections in their handshake, client places) each source holds, up
// to a cap per source. Shared by every I/O thread; a source that holds nothing takes no memory.

#include "relay/SourceAddress.hpp"

#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace quorvi::relay {

class SourceCounter {
public:
    explicit SourceCounter(std::size_t cap_per_source) : cap_(cap_per_source) {}

    // Takes one for `source`; false when it already holds the cap.
    bool try_take(const SourceAddress& source);
    // Gives back one that try_take() gave.
    void give_back(const SourceAddress& source);
    std::size_t held(const SourceAddress& source) const;

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    std::unordered_map<SourceAddress, std::size_t, SourceAddress::Hash> held_;
};

// One taken from a SourceCounter, given back when it goes (or on release()).
class SourceHold {
public:
    SourceHold() = default;
    SourceHold(SourceCounter& counter, const SourceAddress& source) : counter_(&counter), source_(source) {}
    ~SourceHold() { release(); }
    SourceHold(SourceHold&& other) noexcept : counter_(other.counter_), source_(other.source_) {
        other.counter_ = nullptr;
    }
    SourceHold& operator=(SourceHold&&) = delete;
    SourceHold(const SourceHold&) = delete;
    SourceHold& operator=(const SourceHold&) = delete;

    void release() {
        if (counter_) counter_->give_back(source_);
        counter_ = nullptr;
    }

private:
    SourceCounter* counter_ = nullptr;
    SourceAddress source_;
};

}  // namespace quorvi::relay
