#include "core/handshake/HostAcceptLoop.hpp"

// GCC 12 reports a mismatched operator delete for some coroutine frames (a false positive of its
// coroutine lowering with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/identity/IdentityLog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::handshake {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Handshakes in progress: a slot is taken by sending, given back by receiving.
using Permits = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

asio::awaitable<void> admit_one(quic::Connection incoming, HostAdmission admission,
                                std::chrono::milliseconds timeout, std::shared_ptr<Permits> permits,
                                std::shared_ptr<const AdmissionHandler> on_outcome) {
    const auto client = incoming.remote_address();
    asio::steady_timer deadline(co_await asio::this_coro::executor, timeout);
    // The losing side is cancelled: a handshake that runs out of time ends, closing its
    // connection with "handshake aborted".
    auto raced = co_await (accept_lan_incoming_handshake(std::move(incoming), std::move(admission)) ||
                           deadline.async_wait(asio::use_awaitable));
    permits->try_receive([](boost::system::error_code) {});
    if (raced.index() == 0) {
        (*on_outcome)(client, std::get<0>(std::move(raced)));
    } else {
        identity::log_debug("host handshake timed out");
        (*on_outcome)(client, fail(QuorviError::peer_closed("host handshake timed out")));
    }
}

}  // namespace

asio::awaitable<void> run_lan_accept_loop(quic::Endpoint endpoint, AdmissionSource admission,
                                          HostAcceptSettings settings, AdmissionHandler on_outcome) {
    const auto executor = co_await asio::this_coro::executor;
    auto permits = std::make_shared<Permits>(executor, settings.max_concurrent);
    auto handler = std::make_shared<const AdmissionHandler>(std::move(on_outcome));
    for (;;) {
        // Wait for a free slot before taking the next connection up.
        co_await permits->async_send(boost::system::error_code{}, asio::use_awaitable);
        auto incoming = co_await endpoint.accept();
        if (!incoming) {
            identity::log_debug("host accept loop ends: {}", incoming.error().to_string());
            co_return;
        }
        asio::co_spawn(executor,
                       admit_one(*std::move(incoming), admission(), settings.handshake_timeout, permits, handler),
                       asio::detached);
    }
}

}  // namespace quorvi::handshake
