#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/AsyncWaiter.hpp"
#include "core/transport/quic/RecvBuffer.hpp"
#include "core/transport/quic/SendBuffer.hpp"

namespace quorvi::quic::detail {

// The state of one stream. Everything but the two atomics is touched only on the connection's
// strand, by ConnectionCore.
class StreamCore {
public:
    StreamCore(std::int64_t id, bool local, bool bidi, BufferPool& pool)
        : id(id), local(local), bidi(bidi), send_buffer(pool), recv_buffer(pool) {}

    const std::int64_t id;
    const bool local;
    const bool bidi;
    bool has_send() const noexcept { return bidi || local; }
    bool has_recv() const noexcept { return bidi || !local; }

    // The QUIC library no longer knows the stream (both directions are done).
    bool closed = false;
    // A peer-opened stream the application took from the incoming queue.
    bool accepted = false;
    // A peer-opened stream the application is done with; its credit has been returned.
    bool retired = false;

    // Sending side.
    SendBuffer send_buffer;
    bool fin_requested = false;
    bool fin_sent = false;
    bool reset_sent = false;
    bool send_released = false;  // the application dropped its send half
    bool in_ready = false;       // queued for the packet writer
    bool blocked = false;        // waiting for flow-control credit
    bool all_acked = false;      // every byte and the FIN are acknowledged
    std::uint64_t window_charged = 0;  // this stream's share of the connection's send window
    WaiterPtr<Result<void>> write_waiter;
    std::span<const std::uint8_t> write_rest;  // bytes of the pending write not yet queued
    WaiterPtr<Result<std::uint64_t>> stopped_waiter;
    // The peer asked us to stop (STOP_SENDING). The QUIC library tells us only indirectly: the
    // stream refuses further data at once, and its code arrives when the stream closes.
    bool peer_stopped = false;
    std::atomic<bool> stop_received{false};  // set once the code is known
    std::atomic<std::uint64_t> stop_code{0};

    bool send_finished() const noexcept { return reset_sent || peer_stopped || closed; }
    bool wants_to_send() const noexcept {
        return !send_finished() && (send_buffer.unsent() > 0 || (fin_requested && !fin_sent));
    }

    // Receiving side.
    RecvBuffer recv_buffer;
    // Bytes at the front of recv_buffer whose flow-control credit the peer already has: a
    // cancelled read_exact put them back after they had been credited.
    std::uint64_t credited_unread = 0;
    bool fin_received = false;  // every byte up to the final size has arrived
    bool stop_sent = false;
    std::uint64_t local_stop_code = 0;
    bool recv_released = false;  // the application dropped its receive half
    std::atomic<bool> reset_received{false};
    std::atomic<std::uint64_t> reset_code{0};
    WaiterPtr<Result<void>> read_exact_waiter;
    WaiterPtr<Result<std::optional<std::size_t>>> read_chunk_waiter;
    std::span<std::uint8_t> read_target;
    std::size_t read_filled = 0;
};

}  // namespace quorvi::quic::detail
