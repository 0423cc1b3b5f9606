#include "core/ffi/HostService.hpp"

#include "core/discovery/DiscoveryService.hpp"
#include "core/ffi/AccessPin.hpp"
#include "core/ffi/HostConnection.hpp"
#include "core/ffi/HostWan.hpp"
#include "core/ffi/SharedP2pOperations.hpp"
#include "core/ffi/StatusTexts.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/handshake/HostAcceptLoop.hpp"
#include "core/identity/PublicKeyText.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/LanHostEndpoint.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace quorvi::ffi {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kHostStoppedReason = "host stopped";
// The host's listener accepts at most this many handshakes (and diagnostic-only waits) at once,
// at most kHostPermitsPerSource of them from one address.
constexpr std::size_t kMaxConcurrentHandshakes = 32;

void report_bind_error(StatusCallback status, void* context, const QuorviError& error) {
    DeliveryGate gate;
    emit_status(gate, status, context, fmt::format("host bind error: {}", error.to_string()));
}

// How long the caller waits for the runtime to run the bind: a runtime that is stopping, or whose
// threads are all held, must not hold the caller for ever.
constexpr auto kBindWait = std::chrono::seconds(10);

// Binds the listener as a task of the shared runtime while the caller waits (at most kBindWait).
// The task owns what it uses, so it may still run, or be dropped unrun, after the caller gave up.
Result<quic::Endpoint> bind_on_runtime(asio::io_context& io, const identity::DeviceIdentity& identity,
                                       std::uint16_t port) {
    auto bind = std::make_shared<std::packaged_task<Result<quic::Endpoint>()>>(
        [executor = io.get_executor(), identity, port] {
            return transport::bind_host_endpoint(executor, identity,
                                                 asio::ip::udp::endpoint(asio::ip::address_v4::any(), port),
                                                 transport::HostAcceptMode::Attempts);
        });
    auto bound = bind->get_future();
    asio::post(io, [bind] { (*bind)(); });
    if (bound.wait_for(kBindWait) != std::future_status::ready) {
        return fail(QuorviError::io(std::make_error_code(std::errc::timed_out), "the runtime did not run the bind"));
    }
    try {
        return bound.get();
    } catch (const std::future_error&) {  // dropped unrun: the runtime stopped
        return fail(QuorviError::io(std::make_error_code(std::errc::operation_canceled), "the runtime stopped"));
    }
}

void advertise(DiscoverySlot& slot, const identity::DeviceIdentity& identity, std::uint16_t port) {
    std::lock_guard lock(slot.mutex);
    if (!slot.service) {
        auto created = discovery::DiscoveryService::create();
        if (!created) return;  // the host runs without an advertisement
        slot.service = std::move(*created);
    }
    (void)slot.service->advertise_ext(identity.device_id, identity.device_name, handshake::kOwnOs, port,
                                      identity.device_code, identity::public_key_text(identity.endpoint_public_key()));
}

// The advertisement goes (with its goodbyes); a browse that discovery started keeps running on
// the service, and a service kept for nothing else is destroyed.
void withdraw(DiscoverySlot& slot) {
    std::unique_ptr<discovery::DiscoveryService> dropped;
    std::lock_guard lock(slot.mutex);
    if (!slot.service) return;
    slot.service->withdraw_advertisement();
    if (!slot.service->is_browsing()) dropped = std::move(slot.service);
}

void spawn_accept_loop(QuorviRuntime& runtime, quic::Endpoint endpoint, std::shared_ptr<const HostRun> run,
                       std::string pin) {
    // Each handshake works on a copy of the identity taken when its connection is taken up, and
    // its session answers probes with the host's facts from its first moment.
    auto admission = host_admission_source(*run, runtime.pin_limiter, std::move(pin));
    handshake::HostAcceptSettings settings;
    settings.max_concurrent = kMaxConcurrentHandshakes;
    settings.max_per_source = handshake::kHostPermitsPerSource;
    settings.hello_timeout = runtime.host_hello_timeout;
    settings.running = runtime.host_running;
    auto on_outcome = [run](asio::ip::udp::endpoint, Result<handshake::HostHandshakeResult> outcome) {
        return finish_host_connection(run, HostRoad::lan(), std::move(outcome));
    };
    asio::co_spawn(runtime.async_runtime,
                   handshake::run_lan_accept_tasks(std::move(endpoint), std::move(admission), std::move(settings),
                                                   std::move(on_outcome)),
                   asio::detached);
}

}  // namespace

std::uint16_t start_host(QuorviRuntime& runtime, std::uint16_t port, std::uint8_t* pin_buf, std::size_t pin_buf_len,
                         ControlCallback control, VideoCallback video, StatusCallback status, void* context) {
    std::lock_guard switching(runtime.host_switch);
    if (runtime.host_running->load()) {
        // A second listener would keep admitting by the old PIN with nothing left to stop it.
        std::uint16_t running_port = 0;
        {
            std::lock_guard lock(runtime.host_endpoint->mutex);
            if (runtime.host_endpoint->endpoint) running_port = runtime.host_endpoint->endpoint->local_address().port();
        }
        report_bind_error(status, context,
                          QuorviError::io(std::make_error_code(std::errc::address_in_use),
                                          fmt::format("the host already runs on port {}", running_port)));
        return 0;
    }

    std::string pin = take_access_pin(pin_buf, pin_buf_len);
    const auto snapshot = runtime.snapshot_identity();
    if (runtime.async_runtime.get_executor().running_in_this_thread()) {
        // The bind runs on the task runtime while the caller waits: from one of its workers (a
        // callback) that wait could take the last free worker.
        report_bind_error(status, context,
                          QuorviError::io(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                          "quorvi_start_host called from a worker of the core (inside a callback)"));
        return 0;
    }
    auto endpoint = bind_on_runtime(runtime.async_runtime, snapshot, port);
    if (!endpoint) {
        report_bind_error(status, context, endpoint.error());
        return 0;
    }
    const std::uint16_t bound_port = endpoint->local_address().port();

    auto gate = std::make_shared<DeliveryGate>();
    {
        std::lock_guard lock(runtime.host_endpoint->mutex);
        runtime.host_endpoint->endpoint = std::make_unique<quic::Endpoint>(*endpoint);
        runtime.host_endpoint->gate = gate;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(runtime.session->mutex);
        runtime.host_running->store(true);
        generation = runtime.host_generation->fetch_add(1) + 1;
    }
    advertise(*runtime.discovery_slot, snapshot, bound_port);
    runtime.host_control_callback->set(control, context);
    emit_status(*gate, status, context, host_listening_text(bound_port, snapshot.device_code));

    AttachPoint point = AttachPoint::of(runtime);
    point.gate = gate;
    auto run = std::make_shared<const HostRun>(HostRun{
        .point = std::move(point),
        .identity = runtime.identity,
        .running = runtime.host_running,
        .host_diag = runtime.host_diag,
        .callbacks = {control, video, status, context},
        .generation = Attempt{generation, runtime.host_generation},
    });
    spawn_accept_loop(runtime, *std::move(endpoint), run, pin);
    // A WAN side left by an earlier start of this runtime stops, and its host lease goes.
    runtime.stop_host_wan_signal_and_release_lease();
    // Port 0 asks for the local network only.
    if (port != 0) start_host_wan(runtime, std::move(run), std::move(pin), bound_port);
    return bound_port;
}

void end_host_run(QuorviRuntime& runtime) {
    std::lock_guard switching(runtime.host_switch);
    // The flag goes down, and the run's generation ends, where attachments check them.
    std::shared_ptr<session::PeerSession> current;
    {
        std::lock_guard lock(runtime.session->mutex);
        runtime.host_running->store(false);
        runtime.host_generation->fetch_add(1);
        current = std::move(runtime.session->current);
        runtime.session->current.reset();
        runtime.session->senders.reset();
    }
    if (current) current->close();

    std::unique_ptr<quic::Endpoint> endpoint;
    std::shared_ptr<DeliveryGate> gate;
    {
        std::lock_guard lock(runtime.host_endpoint->mutex);
        endpoint = std::move(runtime.host_endpoint->endpoint);
        gate = std::move(runtime.host_endpoint->gate);
    }
    // Ends every connection of the listener, those still in their handshake too, and its loop.
    if (endpoint) endpoint->close(0, kHostStoppedReason);
    withdraw(*runtime.discovery_slot);
    runtime.host_control_callback->clear();
    // Waits for callbacks of the host still running on other threads; none starts afterwards.
    if (gate) gate->close();
}

void stop_host(QuorviRuntime& runtime) {
    end_host_run(runtime);
    // The signal goes up before the texts below are written: a pass of the registration loop
    // still under way finds it and leaves them alone.
    runtime.stop_host_wan_signal_and_release_lease();
    spawn_close_shared_p2p_if_idle(runtime.async_runtime, runtime.shared_p2p);
    runtime.host_ticket->set("");
    runtime.coord_status->set(std::string(kCoordStopped));
}

}  // namespace quorvi::ffi
