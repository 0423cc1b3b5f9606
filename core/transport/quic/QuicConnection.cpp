#include "core/transport/quic/QuicConnection.hpp"

#include <boost/asio/post.hpp>

#include "core/transport/quic/ConnectionCore.hpp"

namespace quorvi::quic {

namespace {

template <typename T>
T cancelled() {
    return fail(QuorviError::quic_connection("operation cancelled"));
}

QuorviError cancelled_error() { return QuorviError::quic_connection("operation cancelled"); }

QuorviError no_connection() { return QuorviError::quic_connection("no connection"); }

const std::vector<std::uint8_t> kNoCertificate;
const std::string kNoAlpn;

}  // namespace

boost::asio::awaitable<Result<BidiStream>> Connection::open_bidi() {
    if (!handle_) return detail::ready_value<Result<BidiStream>>(fail(no_connection()));
    return detail::run_on_strand<Result<BidiStream>>(
        handle_->core->strand(), &cancelled<Result<BidiStream>>,
        [h = handle_](detail::WaiterPtr<Result<BidiStream>> waiter) {
            h->core->start_open(true, std::move(waiter), nullptr, h);
        });
}

boost::asio::awaitable<Result<SendStream>> Connection::open_uni() {
    if (!handle_) return detail::ready_value<Result<SendStream>>(fail(no_connection()));
    return detail::run_on_strand<Result<SendStream>>(
        handle_->core->strand(), &cancelled<Result<SendStream>>,
        [h = handle_](detail::WaiterPtr<Result<SendStream>> waiter) {
            h->core->start_open(false, nullptr, std::move(waiter), h);
        });
}

boost::asio::awaitable<Result<BidiStream>> Connection::accept_bidi() {
    if (!handle_) return detail::ready_value<Result<BidiStream>>(fail(no_connection()));
    return detail::run_on_strand<Result<BidiStream>>(
        handle_->core->strand(), &cancelled<Result<BidiStream>>,
        [h = handle_](detail::WaiterPtr<Result<BidiStream>> waiter) {
            h->core->start_accept(true, std::move(waiter), nullptr, h);
        });
}

boost::asio::awaitable<Result<RecvStream>> Connection::accept_uni() {
    if (!handle_) return detail::ready_value<Result<RecvStream>>(fail(no_connection()));
    return detail::run_on_strand<Result<RecvStream>>(
        handle_->core->strand(), &cancelled<Result<RecvStream>>,
        [h = handle_](detail::WaiterPtr<Result<RecvStream>> waiter) {
            h->core->start_accept(false, nullptr, std::move(waiter), h);
        });
}

void Connection::close(std::uint64_t code, std::string_view reason) {
    if (!handle_) return;
    boost::asio::post(handle_->core->strand(),
                      [core = handle_->core, code, reason = std::string(reason)] { core->close(code, reason); });
}

boost::asio::awaitable<QuorviError> Connection::closed() {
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
    if (!handle_) return fail(QuorviError::tls("no connection"));
    return handle_->core->export_keying_material(label, context, length);
}

const std::vector<std::uint8_t>& Connection::peer_certificate() const {
    return handle_ ? handle_->core->peer_certificate() : kNoCertificate;
}

const std::string& Connection::alpn() const { return handle_ ? handle_->core->alpn() : kNoAlpn; }

bool Connection::is_server() const { return handle_ && handle_->core->is_server(); }

boost::asio::ip::udp::endpoint Connection::remote_address() const {
    return handle_ ? handle_->core->stats().remote_address : boost::asio::ip::udp::endpoint();
}

boost::asio::ip::udp::endpoint Connection::local_address() const {
    return handle_ ? handle_->core->local_address() : boost::asio::ip::udp::endpoint();
}

ConnectionStats Connection::stats() const { return handle_ ? handle_->core->stats() : ConnectionStats{}; }

}  // namespace quorvi::quic
