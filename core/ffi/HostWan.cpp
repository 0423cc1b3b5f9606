#include "core/ffi/HostWan.hpp"

#include "core/ffi/HostRegistration.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SharedIdentity.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/handshake/P2pHostHandshake.hpp"
#include "core/p2p/EndpointLifecycle.hpp"
#include "core/wan/LocalNetEnv.hpp"
#include "core/wan/QuorviTicket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The host's endpoint admits at most this many peer-to-peer handshakes (and diagnostic-only
// waits) at once.
constexpr std::size_t kMaxConcurrentWanHandshakes = 32;

identity::DeviceIdentity identity_at_start(SharedIdentity& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.identity;
}

void note_nat_facts(HostDiagState& diag, std::string_view nat) {
    const bool has_ipv6 = wan::detect_local_network_env().has_ipv6;
    std::unique_lock lock(diag.mutex);
    diag.snapshot.nat_type = std::string(nat);
    diag.snapshot.has_ipv6 = has_ipv6;
}

// Admits peer-to-peer clients until the stop signal says stop or the endpoint closes.
asio::awaitable<void> accept_wan_clients(std::shared_ptr<const HostWanSide> side,
                                         std::shared_ptr<p2p::EndpointLifecycle> endpoint, WanStopReceiver stop) {
    if (!side->running(stop)) co_return;
    handshake::HostAcceptSettings settings;
    settings.max_concurrent = kMaxConcurrentWanHandshakes;
    settings.hello_timeout = side->hello_timeout;
    settings.running = side->run->running;
    auto admission = host_admission_source(*side->run, side->limiter, side->pin);
    auto on_outcome = [run = side->run, stop](identity::Ed25519PublicKey,
                                              Result<handshake::HostHandshakeResult> outcome) {
        return finish_host_connection(run, HostRoad::wan(stop), std::move(outcome));
    };
    // The loop runs on the runtime itself, so that its connections' tasks (each on a strand of
    // its own) run side by side rather than on this task's strand.
    auto accepting = asio::co_spawn(side->run->point.io->get_executor(),
                                    handshake::run_p2p_accept_tasks(std::move(endpoint), std::move(admission),
                                                                    std::move(settings), std::move(on_outcome)),
                                    asio::use_awaitable);
    // A stop ends the loop (the endpoint may stay open for others); connections already taken up
    // finish in their own tasks, where they find the signal.
    (void)co_await (stop.wait() || std::move(accepting));
}

asio::awaitable<void> run_wan_startup(std::shared_ptr<const HostWanSide> side, WanStopReceiver stop) {
    side->set_status(stop, kCoordStarting);
    auto acquiring = acquire_shared_p2p_for_host(side->shared_p2p, side->run->identity, side->wan_port);
    auto acquired = co_await std::move(acquiring);
    if (!acquired) {
        // The LAN side runs on; the lease stays until the next stop.
        side->set_status(stop, coord_start_failed_text(acquired.error().to_string()));
        co_return;
    }
    if (!side->running(stop)) {
        co_await close_shared_p2p_if_idle(side->shared_p2p);
        co_return;
    }
    note_nat_facts(*side->run->host_diag, wan::nat_label(acquired->stun));
    auto endpoint = std::move(acquired->endpoint);

    auto identity = identity_at_start(*side->run->identity);
    auto own = co_await endpoint->own_address();
    // An encoding failure keeps the string as it was.
    if (auto ticket = wan::QuorviTicket::from_own_address(own, identity, side->bound_lan_port).encode()) {
        side->set_ticket(stop, std::move(*ticket));
    }

    // Each WAN task on a strand of its own: the waits it races run one at a time.
    asio::co_spawn(asio::make_strand(side->run->point.io->get_executor()),
                   run_host_registration(side, endpoint, stop, acquired->stun.external_addrs,
                                         acquired->stun.bound_v4_port),
                   asio::detached);
    co_await accept_wan_clients(side, std::move(endpoint), std::move(stop));
}

}  // namespace

bool HostWanSide::running(const WanStopReceiver& stop) const { return !stop.says_stop() && run->running->load(); }

void HostWanSide::set_status(const WanStopReceiver& stop, std::string_view text) const {
    coord_status->set_if([&] { return running(stop); }, std::string(text));
}

void HostWanSide::set_ticket(const WanStopReceiver& stop, std::string text) const {
    host_ticket->set_if([&] { return running(stop); }, std::move(text));
}

void start_host_wan(QuorviRuntime& runtime, std::shared_ptr<const HostRun> run, std::string pin,
                    std::uint16_t bound_lan_port) {
    WanStopSender sender;
    WanStopReceiver stop = sender.receiver();
    {
        std::lock_guard lock(runtime.wan_stop.mutex);
        runtime.wan_stop.sender = std::move(sender);  // an older sender, dropped, says stop
    }
    {
        std::optional<SharedP2pHostLease> replaced;
        std::lock_guard lock(runtime.host_lease.mutex);
        replaced = std::exchange(runtime.host_lease.lease, SharedP2pHostLease(runtime.shared_p2p));
    }
    auto side = std::make_shared<const HostWanSide>(HostWanSide{
        .run = std::move(run),
        .shared_p2p = runtime.shared_p2p,
        .host_ticket = runtime.host_ticket,
        .coord_status = runtime.coord_status,
        .limiter = runtime.pin_limiter,
        .pin = std::move(pin),
        .bound_lan_port = bound_lan_port,
        .wan_port = wan_udp_port(bound_lan_port),
        .timings = runtime.registration_timings,
        .hello_timeout = runtime.host_hello_timeout,
    });
    asio::co_spawn(asio::make_strand(runtime.async_runtime), run_wan_startup(std::move(side), std::move(stop)),
                   asio::detached);
}

}  // namespace quorvi::ffi
