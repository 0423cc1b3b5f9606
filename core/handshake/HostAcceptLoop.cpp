/*
 * Accepts connection attempts on a LAN endpoint and gives each one a detached task that runs the
 * QUIC handshake, then the host handshake, then the outcome callback. The loop itself only takes
 * attempts, claims permits and refuses, so a slow client does not hold up the next one. Tasks
 * share the permits, the admission source and the callback through shared pointers, and may
 * outlive the loop. The plain-callback variant wraps its handler in a coroutine and runs the same
 * loop.
 */
#include "core/handshake/HostAcceptLoop.hpp"

#include "core/handshake/AdmissionUnderDeadline.hpp"
#include "core/handshake/LimiterKey.hpp"
#include "core/handshake/SourcePermits.hpp"
#include "core/identity/IdentityLog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::handshake {

namespace asio = boost::asio;

namespace {

// The QUIC handshake of the attempt, then the host handshake on its connection.
asio::awaitable<Result<HostHandshakeResult>> handshake_attempt(quic::Attempt attempt, HostAdmission admission,
                                                               std::chrono::milliseconds hello_timeout) {
    auto accepting = attempt.accept();
    auto incoming = co_await std::move(accepting);
    if (!incoming) co_return fail(incoming.error());
    // The Hello time starts only now, after QUIC is done, but the caller's deadline covers both:
    // with 12 s overall and 4 s for Hello, a QUIC handshake of 10 s leaves just 2 s.
    auto admitting = accept_lan_incoming_handshake(*std::move(incoming), std::move(admission),
                                                   std::chrono::steady_clock::now() + hello_timeout);
    co_return co_await std::move(admitting);
}

}  // namespace

asio::awaitable<void> run_lan_accept_tasks(quic::Endpoint endpoint, AdmissionSource admission,
                                           HostAcceptSettings settings, AdmissionTask on_outcome) {
    const auto executor = co_await asio::this_coro::executor;
    auto permits = SourcePermits::create(settings.max_concurrent, settings.max_per_source);
    auto handler = std::make_shared<const AdmissionTask>(std::move(on_outcome));
    auto admissions = std::make_shared<const AdmissionSource>(std::move(admission));
    for (;;) {
        auto next = endpoint.accept_attempt();
        auto attempt = co_await std::move(next);
        if (!attempt) {
            identity::log_debug("host accept loop ends: {}", attempt.error().to_string());
            co_return;
        }
        // Read only after an attempt has arrived, so clearing the flag does not by itself wake a
        // waiting loop. A null `running` skips the check.
        if (settings.running && !settings.running->load()) {
            identity::log_debug("host accept loop ends: the host stopped");
            attempt->refuse();
            co_return;
        }
        const auto client = attempt->remote_address();
        const auto source = lan_limiter_key(client);
        SourcePermits::Shortage shortage = SourcePermits::Shortage::None;
        // Claimed before anything is spawned, which bounds the running tasks. With max_per_source
        // at 4, a fifth simultaneous attempt from one source is refused while other sources may
        // still get in.
        auto permit = permits->try_acquire(source, &shortage);
        if (!permit) {
            if (shortage == SourcePermits::Shortage::Source) {
                identity::log_debug("host busy for {}: {} of its handshakes in progress, attempt refused", source,
                                    settings.max_per_source);
            } else {
                identity::log_debug("host busy: {} handshakes in progress, attempt refused", settings.max_concurrent);
            }
            attempt->refuse();
            continue;
        }
        // Each connection's task on a strand of its own: the awaitable operators (`||`) it and
        // the handshake use run their branches as tasks of the same executor and are safe only
        // when those cannot run at once on several threads of a pool.
        auto handshake = [attempt = *std::move(attempt), hello_timeout = settings.hello_timeout](HostAdmission admission) {
            // The attempt is passed by value, so the coroutine's frame does not refer back to this
            // closure.
            return handshake_attempt(attempt, std::move(admission), hello_timeout);
        };
        asio::co_spawn(asio::make_strand(executor),
                       admit_under_deadline(client, std::move(handshake), std::move(*permit), admissions,
                                            settings.handshake_timeout, handler),
                       asio::detached);
    }
}

asio::awaitable<void> run_lan_accept_loop(quic::Endpoint endpoint, AdmissionSource admission,
                                          HostAcceptSettings settings, AdmissionHandler on_outcome) {
    auto handler = std::make_shared<const AdmissionHandler>(std::move(on_outcome));
    // This coroutine reads `handler` from its closure, which must therefore outlive it;
    // admit_under_deadline keeps the shared task until the await is over. The handler runs before
    // the permit is released, so a slow one keeps its slot occupied.
    AdmissionTask task = [handler](asio::ip::udp::endpoint client,
                                   Result<HostHandshakeResult> outcome) -> asio::awaitable<void> {
        (*handler)(client, std::move(outcome));
        co_return;
    };
    // Named rather than a temporary of the co_await's expression (GCC 12 may destroy such
    // temporaries twice).
    auto accepting = run_lan_accept_tasks(std::move(endpoint), std::move(admission), std::move(settings),
                                          std::move(task));
    co_await std::move(accepting);
}

}  // namespace quorvi::handshake
