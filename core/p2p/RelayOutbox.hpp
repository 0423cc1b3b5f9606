#pragma once

// The packets a relay connection has yet to send, already framed: a packet for the same
// destination as the last queued frame joins that frame while it stays within the frame limit,
// so that a burst to one peer costs few WebSocket messages. Bounded in bytes: a packet that does
// not fit is refused (dropped, as on a lossy path), never waited for.

#include "core/p2p/RelayFrame.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace quorvi::p2p {

class RelayOutbox {
public:
    // `max_frame`: the largest send frame (bytes of one WebSocket message); `max_bytes`: what
    // the queued frames may hold together.
    RelayOutbox(std::size_t max_bytes, std::size_t max_frame);

    // The largest packet a frame can carry under the frame limit.
    std::size_t max_packet() const noexcept;
    std::size_t max_frame() const noexcept { return max_frame_; }

    // Sets the frame limit (clamped as in the constructor) and frames what is queued anew under
    // it, in order; packets now larger than max_packet() are dropped. Returns how many were.
    std::size_t set_max_frame(std::size_t max_frame);

    // Queues the packet; false when it is empty, larger than max_packet(), or does not fit.
    bool push(const RelayKey& destination, std::span<const std::uint8_t> packet);
    // The oldest frame, taken off the queue; none when the queue is empty.
    std::optional<std::vector<std::uint8_t>> pop();
    void clear();

    bool empty() const noexcept { return frames_.empty(); }
    std::size_t queued_bytes() const noexcept { return bytes_; }

private:
    std::size_t max_bytes_;
    std::size_t max_frame_;
    std::size_t bytes_ = 0;
    std::deque<std::vector<std::uint8_t>> frames_;
};

}  // namespace quorvi::p2p
