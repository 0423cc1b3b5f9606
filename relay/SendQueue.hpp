#pragma once

// A client's outgoing recv frames: filled by any thread, drained by the client's writer. Bounded
// in bytes; a frame that does not fit is dropped (the sender never waits), and the drops are
// counted. Beyond its first `own_bytes`, a queue also draws on a budget shared by all clients'
// queues, when one is given: many clients that read nothing cannot make the relay keep each one's
// full queue, and none of them can take the room every client has of its own. The writer takes queued frames of one source merged into one frame, so that a busy
// client costs fewer WebSocket messages.

#include "relay/QueueBudget.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvi::relay {

class SendQueue {
public:
    // `shared` (none: no shared budget) must outlive the queue.
    explicit SendQueue(std::size_t max_bytes, QueueBudget* shared = nullptr, std::size_t own_bytes = 0)
        : max_bytes_(max_bytes), shared_(shared), own_bytes_(own_bytes) {}
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    enum class Push {
        queued,              // the writer is busy or already woken
        queued_wake_writer,  // the writer waits: the caller must wake it
        dropped,             // full (this queue, or all together), or closed
    };
    Push push(std::vector<std::uint8_t> frame);

    struct Popped {
        std::vector<std::uint8_t> frame;
        std::size_t budget = 0;  // what the frames taken counted against the limit
    };
    // The next frame, with the packets of the frames behind it from the same source appended as
    // long as the result stays within `max_frame` bytes; none when the queue is empty, in which
    // case the writer counts as waiting until a push reports queued_wake_writer.
    std::optional<Popped> pop(std::size_t max_frame);
    // Gives back the budget of a popped frame once it is written.
    void written(std::size_t bytes);
    // Drops what is queued and refuses whatever comes.
    void close();

    std::uint64_t dropped() const;
    std::size_t queued_bytes() const;

private:
    // Of `bytes` queued, what counts against the shared budget.
    std::size_t shared_part(std::size_t bytes) const { return bytes > own_bytes_ ? bytes - own_bytes_ : 0; }
    // Sets the bytes queued to `bytes` (fewer than now), giving back to the shared budget.
    void shrink_to(std::size_t bytes);

    mutable std::mutex mutex_;
    const std::size_t max_bytes_;
    QueueBudget* const shared_;
    const std::size_t own_bytes_;
    std::size_t bytes_ = 0;  // queued plus being written
    std::deque<std::vector<std::uint8_t>> frames_;
    bool writer_waiting_ = true;
    bool closed_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace quorvi::relay
