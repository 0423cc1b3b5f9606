/*
 * Each call checks that the half still holds a stream, then hands the work to ConnectionCore on
 * the connection's strand, where the stream's state may be touched. The awaitable calls go through
 * run_on_strand with a waiter for the result, while finish, reset and stop_sending are posted and
 * return at once. The queued lambdas copy both shared pointers, so stream and connection outlive a
 * half dropped in the meantime. stop_code and reset_code skip the strand and read atomics.
 */
#include "core/transport/quic/QuicStream.hpp"

#include <boost/asio/post.hpp>

#include "core/transport/quic/ConnectionCore.hpp"

namespace quorvi::quic {

namespace {

// A template because each awaitable has its own result type. Writes and reads have separate
// versions, so a cancelled call fails with the same error kind as its other failures.
template <typename T>
T cancelled_write() {
    return fail(QuorviError::quic_write("operation cancelled"));
}
template <typename T>
T cancelled_read() {
    return fail(QuorviError::quic_read("operation cancelled"));
}

QuorviError no_stream_write() { return QuorviError::quic_write("no stream"); }
QuorviError no_stream_read() { return QuorviError::quic_read("no stream"); }

}  // namespace

namespace detail {

template <bool kSend>
StreamHalf<kSend>::StreamHalf(std::shared_ptr<StreamCore> core, std::shared_ptr<ConnectionHandle> conn)
    : core_(std::move(core)), conn_(std::move(conn)) {}

template <bool kSend>
StreamHalf<kSend>& StreamHalf<kSend>::operator=(StreamHalf&& other) noexcept {
    // Without this check a self-assignment would release the stream it is meant to keep.
    if (this != &other) {
        // Must come before the moves: release needs the old pointers to tell the old connection
        // about its stream.
        release();
        core_ = std::move(other.core_);
        conn_ = std::move(other.conn_);
    }
    return *this;
}

template <bool kSend>
StreamHalf<kSend>::~StreamHalf() {
    release();
}

template <bool kSend>
void StreamHalf<kSend>::release() noexcept {
    // A moved-from or already released half has no core, so the connection hears of each half's
    // release once, even though both assignment and destructor call this.
    if (!core_) return;
    // The destructor may run on any thread, so the release is posted to the strand instead of
    // called here. The lambda's copies keep both objects alive after the resets below.
    boost::asio::post(conn_->core->strand(), [conn = conn_, core = core_] {
        if constexpr (kSend) {
            conn->core->release_send(core);
        } else {
            conn->core->release_recv(core);
        }
    });
    core_.reset();
    conn_.reset();
}

// QUIC stream ids are never negative, so -1 cannot be mistaken for a real one.
template <bool kSend>
std::int64_t StreamHalf<kSend>::id() const noexcept {
    return core_ ? core_->id : -1;
}

template class StreamHalf<true>;
template class StreamHalf<false>;

}  // namespace detail

// Only the span is passed on, not the bytes: the caller keeps the data alive and unchanged until
// the awaitable completes.
boost::asio::awaitable<Result<void>> SendStream::write_all(std::span<const std::uint8_t> data) {
    if (!core_) return detail::ready_value<Result<void>>(fail(no_stream_write()));
    return detail::run_on_strand<Result<void>>(
        conn_->core->strand(), &cancelled_write<Result<void>>,
        [conn = conn_, core = core_, data](detail::WaiterPtr<Result<void>> waiter) {
            conn->core->start_write(core, data, std::move(waiter));
        });
}

void SendStream::finish() {
    if (!core_) return;
    boost::asio::post(conn_->core->strand(), [conn = conn_, core = core_] { conn->core->finish(core); });
}

void SendStream::reset(std::uint64_t code) {
    if (!core_) return;
    boost::asio::post(conn_->core->strand(), [conn = conn_, core = core_, code] { conn->core->reset(core, code); });
}

boost::asio::awaitable<Result<std::uint64_t>> SendStream::stopped() {
    if (!core_) return detail::ready_value<Result<std::uint64_t>>(fail(no_stream_write()));
    return detail::run_on_strand<Result<std::uint64_t>>(
        conn_->core->strand(), &cancelled_write<Result<std::uint64_t>>,
        [conn = conn_, core = core_](detail::WaiterPtr<Result<std::uint64_t>> waiter) {
            conn->core->start_stopped(core, std::move(waiter));
        });
}

std::optional<std::uint64_t> SendStream::stop_code() const {
    // The flag is checked first because 0 is a valid code: a stored 0 alone would not show whether
    // the peer had stopped the stream.
    if (!core_ || !core_->stop_received.load()) return std::nullopt;
    return core_->stop_code.load();
}

boost::asio::awaitable<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> buffer) {
    if (!core_) return detail::ready_value<Result<void>>(fail(no_stream_read()));
    return detail::run_on_strand<Result<void>>(
        conn_->core->strand(), &cancelled_read<Result<void>>,
        [conn = conn_, core = core_, buffer](detail::WaiterPtr<Result<void>> waiter) {
            conn->core->start_read_exact(core, buffer, std::move(waiter));
        });
}

// Three outcomes: an error, nullopt at the end of the stream, or the byte count. The buffer must
// outlive the wait, as for read_exact.
boost::asio::awaitable<Result<std::optional<std::size_t>>> RecvStream::read_chunk(std::span<std::uint8_t> buffer) {
    if (!core_) return detail::ready_value<Result<std::optional<std::size_t>>>(fail(no_stream_read()));
    return detail::run_on_strand<Result<std::optional<std::size_t>>>(
        conn_->core->strand(), &cancelled_read<Result<std::optional<std::size_t>>>,
        [conn = conn_, core = core_, buffer](detail::WaiterPtr<Result<std::optional<std::size_t>>> waiter) {
            conn->core->start_read_chunk(core, buffer, std::move(waiter));
        });
}

void RecvStream::stop_sending(std::uint64_t code) {
    if (!core_) return;
    boost::asio::post(conn_->core->strand(),
                      [conn = conn_, core = core_, code] { conn->core->stop_sending(core, code); });
}

std::optional<std::uint64_t> RecvStream::reset_code() const {
    if (!core_ || !core_->reset_received.load()) return std::nullopt;
    return core_->reset_code.load();
}

}  // namespace quorvi::quic
