/*
 * Both decisions on an attempt are handed to the endpoint's strand, one as an awaitable with a
 * result, the other as a posted task with none; an empty Attempt fails the first and ignores the
 * second.
 */
#include "core/transport/quic/QuicAttempt.hpp"

#include <boost/asio/post.hpp>

#include "core/transport/quic/EndpointCore.hpp"

namespace quorvi::quic {

boost::asio::ip::udp::endpoint Attempt::remote_address() const {
    return handle_ ? handle_->core->remote_endpoint : boost::asio::ip::udp::endpoint();
}

boost::asio::awaitable<Result<Connection>> Attempt::accept() {
    if (!handle_) return detail::ready_value<Result<Connection>>(fail(QuorviError::quic_connection("no attempt")));
    return detail::run_on_strand<Result<Connection>>(
        handle_->core->endpoint->strand(), &detail::cancelled_accept,
        [h = handle_](detail::WaiterPtr<Result<Connection>> waiter) {
            h->core->endpoint->accept_attempt(h->core, std::move(waiter));
        });
}

void Attempt::refuse() {
    if (!handle_) return;
    // The task owns the core, so it can still run after this Attempt is destroyed.
    boost::asio::post(handle_->core->endpoint->strand(),
                      [core = handle_->core] { core->endpoint->refuse_attempt(core); });
}

}  // namespace quorvi::quic
