/*
 * Creates an endpoint core, starts it and wraps it in a shared handle, whether the packets go
 * through a bound socket or a supplied PacketIo. Connecting, accepting and waiting for idle then
 * run on the core's strand, each completing a waiter or, when cancelled, giving the value of its
 * cancellation function. Accepting takes one of two routes, depending on whether the core yields
 * attempts. An empty Endpoint gets an error, an empty value or no action.
 */
#include "core/transport/quic/QuicEndpoint.hpp"

#include <boost/asio/post.hpp>

#include "core/transport/quic/ConnectionCore.hpp"
#include "core/transport/quic/EndpointCore.hpp"

namespace quorvi::quic {

namespace {

Result<Connection> cancelled_connect() { return fail(QuorviError::quic_connect("connect cancelled")); }
// wait_idle() discards this value, so false does not tell its caller that the wait was cut short.
bool cancelled_wait() { return false; }
Result<Attempt> cancelled_attempt() { return fail(QuorviError::quic_connection("accept cancelled")); }

// Takes the endpoint by value: the coroutine may run after the caller's Endpoint is gone, and its
// frame then holds the handle.
boost::asio::awaitable<Result<Connection>> accept_next_attempt(Endpoint endpoint) {
    auto next = endpoint.accept_attempt();
    auto attempt = co_await std::move(next);
    // There is no retry: an error here, or a failed handshake below, ends this one accept, and the
    // caller must call again for the next client.
    if (!attempt) co_return fail(attempt.error());
    auto accepting = attempt->accept();
    co_return co_await std::move(accepting);
}

}  // namespace

Result<Endpoint> Endpoint::start(Result<std::shared_ptr<detail::EndpointCore>> core) {
    // A creation error is passed on before anything is started, so a handle is made only for a
    // core whose start() has been called.
    if (!core) return fail(core.error());
    (*core)->start();
    return Endpoint(std::make_shared<detail::EndpointHandle>(std::move(*core)));
}

Result<Endpoint> Endpoint::bind(const boost::asio::any_io_executor& executor, EndpointConfig config) {
    return start(detail::EndpointCore::create(executor, std::move(config)));
}

Result<Endpoint> Endpoint::open(const boost::asio::any_io_executor& executor, std::unique_ptr<PacketIo> io,
                                std::optional<ServerConfig> server) {
    return start(detail::EndpointCore::create(executor, std::move(io), std::move(server)));
}

boost::asio::ip::udp::endpoint Endpoint::local_address() const {
    return handle_ ? handle_->core->local_address() : boost::asio::ip::udp::endpoint();
}

boost::asio::awaitable<Result<Connection>> Endpoint::connect(boost::asio::ip::udp::endpoint remote,
                                                             ClientConfig config) {
    if (!handle_) return detail::ready_value<Result<Connection>>(fail(QuorviError::quic_connect("no endpoint")));
    return detail::run_on_strand<Result<Connection>>(
        handle_->core->strand(), &cancelled_connect,
        [h = handle_, remote, config = std::move(config)](detail::WaiterPtr<Result<Connection>> waiter) mutable {
            // config is moved out of the lambda, which is why it is mutable and good for a single
            // run.
            h->core->start_connect(remote, std::move(config), std::move(waiter));
        });
}

boost::asio::awaitable<Result<Connection>> Endpoint::accept() {
    if (!handle_) return detail::ready_value<Result<Connection>>(fail(QuorviError::quic_connection("no endpoint")));
    // With attempts enabled, clients wait for a decision before any handshake, so a plain accept
    // takes the next attempt and accepts it at once. Callers of accept() and accept_attempt() on
    // one endpoint therefore draw on the same attempts.
    if (handle_->core->yields_attempts()) return accept_next_attempt(*this);
    return detail::run_on_strand<Result<Connection>>(
        handle_->core->strand(), &detail::cancelled_accept,
        [h = handle_](detail::WaiterPtr<Result<Connection>> waiter) { h->core->start_accept(std::move(waiter)); });
}

boost::asio::awaitable<Result<Attempt>> Endpoint::accept_attempt() {
    if (!handle_) return detail::ready_value<Result<Attempt>>(fail(QuorviError::quic_connection("no endpoint")));
    return detail::run_on_strand<Result<Attempt>>(
        handle_->core->strand(), &cancelled_attempt,
        [h = handle_](detail::WaiterPtr<Result<Attempt>> waiter) { h->core->start_accept_attempt(std::move(waiter)); });
}

void Endpoint::close(std::uint64_t code, std::string_view reason) {
    if (!handle_) return;
    // The task holds the core and its own copy of the reason, so neither the Endpoint nor the
    // caller's text has to outlive this call.
    boost::asio::post(handle_->core->strand(),
                      [core = handle_->core, code, reason = std::string(reason)] { core->close(code, reason); });
}

boost::asio::awaitable<void> Endpoint::wait_idle() {
    // Without a core there is nothing to wait for, so this completes as if idle.
    if (!handle_) co_return;
    auto op = detail::run_on_strand<bool>(
        handle_->core->strand(), &cancelled_wait,
        [h = handle_](detail::WaiterPtr<bool> waiter) { h->core->start_wait_idle(std::move(waiter)); });
    co_await std::move(op);
}

std::size_t Endpoint::connection_count() const { return handle_ ? handle_->core->connection_count() : 0; }

}  // namespace quorvi::quic
