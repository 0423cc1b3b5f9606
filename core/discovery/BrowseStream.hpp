#pragma once

// The events of one browse, handed from the multicast DNS thread to whoever reads them. The
// queue is bounded: when the reader falls that far behind, new events are dropped and counted.

#include "core/discovery/ServiceInfo.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvi::discovery {

class BrowseStream {
public:
    static constexpr std::size_t kMaxQueued = 4096;

    // Blocks for the next event; nothing once the stream has ended and is drained.
    std::optional<BrowseEvent> next();
    // As `next`, waiting at most `timeout`; nothing also when the time ran out.
    std::optional<BrowseEvent> next_for(std::chrono::milliseconds timeout);
    bool ended() const;
    // Whether `end` was called (by either side), events still queued or not.
    bool closed() const;

    // Producer side (the multicast DNS thread).
    void push(BrowseEvent event);
    // Ends the stream: nothing more is queued. The reader may call it to give up the browse.
    void end();
    std::size_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BrowseEvent> queue_;
    bool ended_ = false;
    std::size_t dropped_ = 0;
};

}  // namespace quorvi::discovery
