#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "core/error/QuorviError.hpp"

namespace quorvi::quic {

namespace detail {
class StreamCore;
class ConnectionHandle;
class ConnectionCore;
}  // namespace detail

namespace detail {

// One half of a stream, holding the stream and the connection under it. Move-only. Releasing it
// tells the connection: a send half that was neither finished nor reset is finished; a receive
// half before the end of the stream asks the peer to stop sending with code 0.
template <bool kSend>
class StreamHalf {
public:
    StreamHalf() = default;
    StreamHalf(StreamHalf&&) noexcept = default;
    StreamHalf& operator=(StreamHalf&& other) noexcept;
    ~StreamHalf();

    explicit operator bool() const noexcept { return core_ != nullptr; }
    std::int64_t id() const noexcept;

protected:
    StreamHalf(std::shared_ptr<StreamCore> core, std::shared_ptr<ConnectionHandle> conn);

    std::shared_ptr<StreamCore> core_;
    std::shared_ptr<ConnectionHandle> conn_;

private:
    void release() noexcept;
};

extern template class StreamHalf<true>;
extern template class StreamHalf<false>;

}  // namespace detail

// The sending half of a QUIC stream. Move-only; owned by one task at a time. Methods may be
// called from any thread. Every awaitable honours Asio cancellation: a cancelled operation
// completes at once and leaves no work behind (bytes it already queued are still sent).
// Releasing a half that was neither finished nor reset finishes it.
class SendStream : public detail::StreamHalf<true> {
public:
    SendStream() = default;

    // Completes once every byte has been queued on the stream (written in as many pieces as
    // flow control and the connection's send window need). An empty buffer succeeds at once.
    // Errors: QuorviError::QuicWrite ("stopped by peer with code N", connection loss, ...;
    // carrying ApplicationClose when the peer closed the connection with an application code).
    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data);

    // Marks the end of the stream after everything written so far.
    void finish();
    // Abandons the stream: the peer discards what it has not read (RESET_STREAM with `code`).
    void reset(std::uint64_t code);

    // Waits until the peer asks us to stop sending (STOP_SENDING) and gives its code; fails
    // when the stream completes otherwise (every byte acknowledged, reset, or connection end).
    boost::asio::awaitable<Result<std::uint64_t>> stopped();
    // The code of the peer's STOP_SENDING, once it arrived.
    std::optional<std::uint64_t> stop_code() const;

private:
    friend class detail::ConnectionCore;
    SendStream(std::shared_ptr<detail::StreamCore> core, std::shared_ptr<detail::ConnectionHandle> conn)
        : StreamHalf(std::move(core), std::move(conn)) {}
};

// The receiving half of a QUIC stream. Move-only; owned by one task at a time. Methods may be
// called from any thread. A cancelled read takes nothing from the stream. Releasing a half
// before the end of the stream asks the peer to stop sending with code 0.
class RecvStream : public detail::StreamHalf<false> {
public:
    RecvStream() = default;

    // Fills the whole buffer. Errors: QuorviError::QuicRead with "stream finished early",
    // "stream reset by peer with code N" or the connection's end (with ApplicationClose when the
    // peer closed the connection with an application code).
    boost::asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> buffer);

    // Reads what is available, at most the buffer's size, waiting for at least one byte;
    // std::nullopt at the end of the stream. Errors as for read_exact (QuicRead).
    boost::asio::awaitable<Result<std::optional<std::size_t>>> read_chunk(std::span<std::uint8_t> buffer);

    // Asks the peer to stop sending (STOP_SENDING with `code`); unread data is discarded.
    void stop_sending(std::uint64_t code);

    // The code of the peer's RESET_STREAM, once it arrived.
    std::optional<std::uint64_t> reset_code() const;

private:
    friend class detail::ConnectionCore;
    RecvStream(std::shared_ptr<detail::StreamCore> core, std::shared_ptr<detail::ConnectionHandle> conn)
        : StreamHalf(std::move(core), std::move(conn)) {}
};

// Both halves of a bidirectional stream.
struct BidiStream {
    SendStream send;
    RecvStream recv;
};

}  // namespace quorvi::quic
