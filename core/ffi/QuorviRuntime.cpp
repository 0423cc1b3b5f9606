/*
 * Holds the state of one runtime and the rules for replacing or ending its background work.
 * Connect and diagnosis attempts follow one pattern: advance a generation, abort the stored task
 * and close its gate, then open a new gate. The generation marks older attempts as outdated even
 * where the abort comes too late. Disconnecting, stopping the WAN side and silencing callbacks are
 * separate steps, and none of them calls another.
 */
#include "core/ffi/QuorviRuntime.hpp"

#include "core/session/PeerSession.hpp"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvi::ffi {
namespace {

// How long a disconnect waits for its connection close to go out: a program that disconnects and
// then exits would otherwise leave before the close is sent, and the host would only notice
// at its idle time-out.
constexpr std::chrono::milliseconds kCloseSendWait{500};

// Blocks the calling thread until the connection has closed, or for 500 ms at most. The coroutine
// needs a thread that runs `io`; if the caller is the only one, the wait runs to its limit.
void close_and_wait_until_sent(boost::asio::io_context& io, const std::shared_ptr<session::PeerSession>& current) {
    current->close();
    // Shared with the coroutine because the wait may give up first; the coroutine then still has a
    // valid promise to set.
    auto sent = std::make_shared<std::promise<void>>();
    auto done = sent->get_future();
    boost::asio::co_spawn(
        io,
        [connection = current->backend().connection(), sent]() mutable -> boost::asio::awaitable<void> {
            (void)co_await connection.closed();
            sent->set_value();
        },
        boost::asio::detached);
    done.wait_for(kCloseSendWait);
}

template <typename Fn>
std::shared_ptr<CallbackSlot<Fn>> empty_slot() {
    return std::make_shared<CallbackSlot<Fn>>();
}

// Advances the counter, under `guard` when given; the new value is the new generation.
std::uint64_t advance_generation(GenerationCounter& counter, std::mutex* guard) noexcept {
    if (guard == nullptr) return counter.fetch_add(1) + 1;
    std::lock_guard lock(*guard);
    return counter.fetch_add(1) + 1;
}

void register_abort(AbortSlot& slot, AbortHandle handle) noexcept {
    // Declared before the lock, so the replaced handle is destroyed only after the mutex is
    // released.
    AbortHandle dropped;
    std::lock_guard lock(slot.mutex);
    dropped = std::exchange(slot.handle, std::move(handle));
}

// Handle and gate are taken out under the lock but used after it, so neither abort nor close runs
// with the slot locked. A second call finds an empty handle and no gate.
void abort_stored(AbortSlot& slot) noexcept {
    AbortHandle stored;
    std::shared_ptr<DeliveryGate> gate;
    {
        std::lock_guard lock(slot.mutex);
        stored = std::exchange(slot.handle, AbortHandle());
        gate = std::exchange(slot.gate, nullptr);
    }
    stored.abort();
    if (gate) gate->close();
}

// A gate for the task about to start, kept in the slot until the task is aborted. Only an
// out-of-memory failure leaves the task without one (its callbacks then pass the runtime's gate
// alone).
std::shared_ptr<DeliveryGate> open_gate(AbortSlot& slot) noexcept {
    try {
        auto gate = std::make_shared<DeliveryGate>();
        std::lock_guard lock(slot.mutex);
        slot.gate = gate;
        return gate;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace
}  // namespace quorvi::ffi

using namespace quorvi::ffi;

// Identity, discovery slot and peer-to-peer state come from the directory's shares; the slots,
// gates and counters are created for this runtime. The counters start at 0, so the first attempt
// has generation 1.
QuorviRuntime::QuorviRuntime(boost::asio::io_context& io, DirectoryShares shares)
    : async_runtime(io),
      identity(std::move(shares.identity)),
      discovery_slot(std::move(shares.discovery_slot)),
      shared_p2p(std::move(shares.shared_p2p)),
      session(std::make_shared<SessionSlot>()),
      connect_generation(std::make_shared<GenerationCounter>(0)),
      diag_generation(std::make_shared<GenerationCounter>(0)),
      delivery_gate(std::make_shared<DeliveryGate>()),
      status_callback(empty_slot<StatusCallback>()),
      control_callback(empty_slot<ControlCallback>()),
      video_callback(empty_slot<VideoCallback>()),
      audio_callback(empty_slot<AudioCallback>()),
      host_control_callback(empty_slot<ControlCallback>()),
      probe_result_callback(empty_slot<ProbeResultCallback>()),
      diag_progress_callback(empty_slot<DiagProgressCallback>()),
      diag_result_callback(empty_slot<DiagResultCallback>()),
      host_diag(std::make_shared<HostDiagState>(quorvi::session::HostDiagSnapshot::make_default())),
      host_ticket(std::make_shared<GuardedText>("")),
      coord_status(std::make_shared<GuardedText>(std::string(kCoordStatusNotStarted))),
      host_running(std::make_shared<std::atomic<bool>>(false)),
      host_generation(std::make_shared<GenerationCounter>(0)),
      pin_limiter(),
      host_endpoint(std::make_shared<HostEndpointSlot>()) {}

QuorviRuntime::~QuorviRuntime() = default;

IdentitySnapshot QuorviRuntime::snapshot_identity() const {
    // The return value is copied before the guard is released, so the caller gets a consistent
    // identity and needs no lock to read it.
    std::lock_guard lock(identity->mutex);
    return identity->identity;
}

Attempt QuorviRuntime::begin_connect_attempt() noexcept {
    // Every advance of the connect generation happens under the session lock: an attempt
    // installing its session sees either the old generation with its install finished, or the
    // new one.
    const std::uint64_t generation = advance_generation(*connect_generation, &session->mutex);
    abort_stored(connect_abort);
    // The gate is opened only after the old attempt was aborted; the other way round, abort_stored
    // would close the new gate.
    return Attempt{generation, connect_generation, open_gate(connect_abort)};
}

// Called once the task exists, after begin_connect_attempt. A cancel in between finds no handle to
// abort, but it has already advanced the generation and closed the attempt's gate.
void QuorviRuntime::register_connect_abort(AbortHandle handle) noexcept { register_abort(connect_abort, std::move(handle)); }

void QuorviRuntime::cancel_in_flight_connect() noexcept {
    advance_generation(*connect_generation, &session->mutex);
    abort_stored(connect_abort);
}

Attempt QuorviRuntime::begin_diag_attempt() noexcept {
    // This counter moves without the session lock, unlike the connect one; the atomic add alone
    // gives each attempt its own number.
    const std::uint64_t generation = advance_generation(*diag_generation, nullptr);
    abort_stored(diag_abort);
    return Attempt{generation, diag_generation, open_gate(diag_abort)};
}

void QuorviRuntime::register_diag_abort(AbortHandle handle) noexcept { register_abort(diag_abort, std::move(handle)); }

void QuorviRuntime::cancel_in_flight_diag() noexcept {
    advance_generation(*diag_generation, nullptr);
    abort_stored(diag_abort);
}

// The stop signal is raised before the lease is given up, so the WAN tasks can see the stop before
// the endpoint loses its host lease. Both slots are left empty, which makes a repeated call do
// nothing.
void QuorviRuntime::stop_host_wan_signal_and_release_lease() noexcept {
    {
        std::optional<quorvi::ffi::WanStopSender> stopped;
        std::lock_guard lock(wan_stop.mutex);
        stopped = std::exchange(wan_stop.sender, std::nullopt);
        if (stopped) stopped->raise();
    }
    // Declared before the lock so that the lease ends after the mutex is free.
    std::optional<SharedP2pHostLease> released;
    std::lock_guard lock(host_lease.mutex);
    released = std::exchange(host_lease.lease, std::nullopt);
}

void QuorviRuntime::disconnect() noexcept {
    std::shared_ptr<quorvi::session::PeerSession> current;
    {
        std::lock_guard lock(session->mutex);
        // Advanced directly because the session mutex is already held; advance_generation would
        // lock it a second time and deadlock. Sharing one lock with the removal below means a
        // connect attempt cannot install its session between the two.
        connect_generation->fetch_add(1);
        current = std::move(session->current);
        session->current.reset();
        session->senders.reset();
    }
    abort_stored(connect_abort);
    // Runs outside the lock, so sends and other calls that need the session slot do not stall
    // during the wait of up to 500 ms.
    if (current) close_and_wait_until_sent(async_runtime, current);
}

// Clears the callbacks first, then closes the gates, which also covers a delivery that fetched its
// callback before the clearing but has not entered the gate yet.
void QuorviRuntime::silence_callbacks() noexcept {
    status_callback->clear();
    control_callback->clear();
    video_callback->clear();
    audio_callback->clear();
    host_control_callback->clear();
    probe_result_callback->clear();
    diag_progress_callback->clear();
    diag_result_callback->clear();
    delivery_gate->close();
    std::shared_ptr<DeliveryGate> host_gate;
    {
        std::lock_guard lock(host_endpoint->mutex);
        // The host's gate is separate from the runtime's and exists only once a host has set it.
        // It is copied out so that the endpoint lock is not held while the gate closes.
        host_gate = host_endpoint->gate;
    }
    if (host_gate) host_gate->close();
}
