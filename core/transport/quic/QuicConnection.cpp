/*
 * Turns calls made on any thread into work on the connection's strand. The stream operations share
 * one helper, which posts a start function together with a waiter that the core completes;
 * closed() does the same with a plain error as its result, and close() posts without waiting. The
 * getters call the core directly on the caller's thread. An empty Connection never reaches a core:
 * each method answers it with an error, an empty value or no action.
 */
#include "core/transport/quic/QuicConnection.hpp"

#include <boost/asio/post.hpp>

#include "core/transport/quic/ConnectionCore.hpp"

namespace quorvi::quic {

namespace {

// T is the whole Result type, so one template supplies the cancellation value for each kind of
// stream.
template <typename T>
T cancelled() {
    return fail(QuorviError::quic_connection("operation cancelled"));
}

QuorviError cancelled_error() { return QuorviError::quic_connection("operation cancelled"); }

QuorviError no_connection() { return QuorviError::quic_connection("no connection"); }

// peer_certificate() and alpn() return references, so an empty handle needs objects that outlive
// the call; a temporary would dangle.
const std::vector<std::uint8_t> kNoCertificate;
const std::string kNoAlpn;

}  // namespace

namespace {

// Runs `start(core, waiter, handle)` on the connection's strand; fails at once without one.
template <typename T, typename Start>
boost::asio::awaitable<Result<T>> stream_op(const std::shared_ptr<detail::ConnectionHandle>& handle, Start start) {
    if (!handle) return detail::ready_value<Result<T>>(fail(no_connection()));
    return detail::run_on_strand<Result<T>>(handle->core->strand(), &cancelled<Result<T>>,
                                            [h = handle, start](detail::WaiterPtr<Result<T>> waiter) {
                                                // The lambda keeps its own h while start runs, so
                                                // the core reference stays valid even if start lets
                                                // go of the copy it is given.
                                                start(*h->core, std::move(waiter), h);
                                            });
}

}  // namespace

boost::asio::awaitable<Result<BidiStream>> Connection::open_bidi() {
    return stream_op<BidiStream>(handle_, [](detail::ConnectionCore& core, auto waiter, auto h) {
        // The flag and the two waiter slots go together: true fills the first slot (BidiStream)
        // and leaves the second null, while open_uni passes false and fills the second.
        core.start_open(true, std::move(waiter), nullptr, std::move(h));
    });
}

boost::asio::awaitable<Result<SendStream>> Connection::open_uni() {
    return stream_op<SendStream>(handle_, [](detail::ConnectionCore& core, auto waiter, auto h) {
        core.start_open(false, nullptr, std::move(waiter), std::move(h));
    });
}

boost::asio::awaitable<Result<BidiStream>> Connection::accept_bidi() {
    return stream_op<BidiStream>(handle_, [](detail::ConnectionCore& core, auto waiter, auto h) {
        // Same pairing as in start_open, except that the second slot takes a RecvStream waiter,
        // since the accepting side of a one-way stream only reads.
        core.start_accept(true, std::move(waiter), nullptr, std::move(h));
    });
}

boost::asio::awaitable<Result<RecvStream>> Connection::accept_uni() {
    return stream_op<RecvStream>(handle_, [](detail::ConnectionCore& core, auto waiter, auto h) {
        core.start_accept(false, nullptr, std::move(waiter), std::move(h));
    });
}

void Connection::close(std::uint64_t code, std::string_view reason) {
    if (!handle_) return;
    // The view may point to text that is gone by the time the strand runs this, so the reason is
    // copied into the task.
    boost::asio::post(handle_->core->strand(),
                      [core = handle_->core, code, reason = std::string(reason)] { core->close(code, reason); });
}

boost::asio::awaitable<QuorviError> Connection::closed() {
    // The result type is the error itself, so having no connection is reported as the reason it
    // ended and the caller does not wait.
    if (!handle_) return detail::ready_value(no_connection());
    return detail::run_on_strand<QuorviError>(
        handle_->core->strand(), &cancelled_error,
        [h = handle_](detail::WaiterPtr<QuorviError> waiter) { h->core->start_closed(std::move(waiter)); });
}

std::optional<CloseInfo> Connection::close_info() const {
    return handle_ ? handle_->core->close_info() : std::nullopt;
}

Result<std::vector<std::uint8_t>> Connection::export_keying_material(std::string_view label,
                                                                     std::span<const std::uint8_t> context,
                                                                     std::size_t length) const {
    // This path reports a Tls error, not the QuicConnection error that the stream operations give
    // for an empty handle.
    if (!handle_) return fail(QuorviError::tls("no connection"));
    return handle_->core->export_keying_material(label, context, length);
}

const std::vector<std::uint8_t>& Connection::peer_certificate() const {
    return handle_ ? handle_->core->peer_certificate() : kNoCertificate;
}

const std::string& Connection::alpn() const { return handle_ ? handle_->core->alpn() : kNoAlpn; }

bool Connection::is_server() const { return handle_ && handle_->core->is_server(); }

boost::asio::ip::udp::endpoint Connection::remote_address() const {
    // Read from the stats, so it agrees with the remote_address that stats() reports.
    return handle_ ? handle_->core->stats().remote_address : boost::asio::ip::udp::endpoint();
}

boost::asio::ip::udp::endpoint Connection::local_address() const {
    return handle_ ? handle_->core->local_address() : boost::asio::ip::udp::endpoint();
}

ConnectionStats Connection::stats() const { return handle_ ? handle_->core->stats() : ConnectionStats{}; }

}  // namespace quorvi::quic
