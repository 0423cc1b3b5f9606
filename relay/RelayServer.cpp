/*
 * Runs the relay from start-up to shutdown. run_relay_server loads the token, TLS context and
 * public names, opens the ports, then runs one I/O context per thread, the first on the calling
 * thread. accept_loop lives on that first context and spreads connections over all of them; a
 * connection's coroutine is spawned on the context its socket belongs to. SIGTERM or SIGINT stops
 * every context, after which the threads are joined and the contexts destroyed in a fixed order.
 */
#include "relay/RelayServer.hpp"

#include "relay/RelaySession.hpp"
#include "relay/ServerTls.hpp"
#include "relay/StunResponder.hpp"

#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvi::relay {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
// Makes an awaited operation return its error code as a value, so that a failed accept does not
// throw out of the loop.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Contexts = std::vector<std::unique_ptr<asio::io_context>>;

// Brackets keep an IPv6 address apart from its port, as --listen expects them.
std::string address_text(const asio::ip::address& address, std::uint16_t port) {
    return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), port)
                           : fmt::format("{}:{}", address.to_string(), port);
}

// Hands each connection to the next I/O context in turn.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Contexts& contexts, std::shared_ptr<RelayServerState> state) {
    std::size_t next = 0;
    asio::steady_timer backoff(acceptor.get_executor());
    for (;;) {
        auto& target = *contexts[next++ % contexts.size()];
        // The new socket is made on the target context, not the acceptor's, so its later I/O
        // completes on the target's thread.
        auto [ec, accepted] = co_await acceptor.async_accept(target, kTuple);
        // The signal handler closes the acceptor; the is_open test also catches an accept that had
        // already succeeded by then.
        if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors, for one: let connections end before accepting again.
            backoff.expires_after(50ms);
            co_await backoff.async_wait(kTuple);
            continue;
        }
        // Refused ones are closed as `accepted` goes.
        boost::system::error_code peer_ec;
        const auto peer = accepted.remote_endpoint(peer_ec);
        // The total is checked before a per-source slot is taken, so a connection refused here
        // holds no slot that would have to be given back.
        if (peer_ec || state->pending.load() >= kMaxPendingConnections) continue;
        const auto source = source_of(peer.address());
        if (!state->pending_by_source.try_take(source)) continue;
        state->pending.fetch_add(1);
        tcp::socket socket(std::move(accepted));
        boost::system::error_code ignored;
        // Sends small frames without waiting to merge them. A failure is ignored, as the
        // connection works without the option.
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(target, serve_relay_connection(std::move(socket), source, state), asio::detached);
    }
}

}  // namespace

// Returns 1 when a set-up step reports an error and 0 after an orderly stop. Token, certificate
// and names are settled before any port is opened.
int run_relay_server(const RelayOptions& options) {
    std::optional<AccessToken> token;
    if (!options.access_token_file.empty()) {
        auto loaded = AccessToken::load(options.access_token_file);
        if (!loaded) {
            fmt::print(stderr, "quorvi-relay: {}\n", loaded.error());
            return 1;
        }
        token = *loaded;
    }
    auto tls = make_server_tls(options);
    if (!tls) {
        fmt::print(stderr, "quorvi-relay: {}\n", tls.error());
        return 1;
    }
    auto names = relay_public_names(options, (*tls)->native_handle());
    if (!names) {
        fmt::print(stderr, "quorvi-relay: {}\n", names.error());
        return 1;
    }
    auto state = std::make_shared<RelayServerState>(options, *tls, token, std::move(*names));

    const unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    Contexts contexts;
    // The hint of 1 fits a context run by a single thread. The calling thread counts as one of
    // them, so with threads at 1 no worker is started.
    for (unsigned i = 0; i < threads; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
    auto& main_io = *contexts.front();

    // The acceptor, the signal set and the threads live in this block: I/O objects must go before
    // the contexts they were made on.
    {
        const auto address = asio::ip::make_address(options.listen_host);
        tcp::acceptor acceptor(main_io);
        boost::system::error_code ec;
        const tcp::endpoint local(address, options.listen_port);
        acceptor.open(local.protocol(), ec);
        // Must come before bind to have an effect; it lets a restarted relay bind while old
        // connections linger. Each step runs only if the last succeeded, so ec keeps the first
        // failure.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(local, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            fmt::print(stderr, "quorvi-relay: cannot listen on {}: {}\n", address_text(address, options.listen_port),
                       ec.message());
            return 1;
        }
        std::optional<std::uint16_t> stun_port;
        if (options.stun_port) {
            auto started = start_stun_responder(main_io, address, *options.stun_port);
            if (!started) {
                fmt::print(stderr, "quorvi-relay: cannot bind the STUN port {}: {}\n",
                           address_text(address, *options.stun_port), started.error());
                return 1;
            }
            stun_port = *started;
        }

        asio::signal_set signals(main_io, SIGTERM, SIGINT);
        signals.async_wait([&](const boost::system::error_code& error, int) {
            // Set when the wait was cancelled and no signal came.
            if (error) return;
            acceptor.close();
            for (auto& io : contexts) io->stop();
        });
        asio::co_spawn(main_io, accept_loop(acceptor, contexts, state), asio::detached);

        // The port is read back from the acceptor because the option may be 0, with the system
        // choosing one.
        fmt::print("listening on https://{}\n", address_text(address, acceptor.local_endpoint().port()));
        if (stun_port) fmt::print("stun on udp {}\n", address_text(address, *stun_port));
        fmt::print("logins for {}\n", fmt::join(state->names.names(), ", "));
        // Output to a pipe or file is buffered, and a program waiting for these lines would not
        // see them while the server runs.
        std::fflush(stdout);

        std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < contexts.size(); ++i) {
            // Without a guard, run() would return at once on a context that has no connection yet,
            // and its thread would end. The main context needs none: its signal wait and accept
            // loop keep it busy.
            work.push_back(asio::make_work_guard(*contexts[i]));
            workers.emplace_back([&io = *contexts[i]] { io.run(); });
        }
        main_io.run();
        // Because of the guards a worker returns only when its context is stopped, so this must
        // precede the joins. Stopping a context twice does no harm.
        for (auto& io : contexts) io->stop();
        for (auto& worker : workers) worker.join();
        // Sessions refer to each other only through the registry; with it empty, each context's
        // pending work (and the sessions it holds) goes with that context.
        state->registry.clear();
    }
    // The main context first: its pending accept refers to the socket service of the context it
    // accepts for.
    while (!contexts.empty()) contexts.erase(contexts.begin());
    fmt::print("stopped\n");
    return 0;
}

}  // namespace quorvi::relay
