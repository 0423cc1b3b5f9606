#pragma once

// The state behind one runtime handle of the C interface: one user of the core (the
// application's host, its online probe, its link diagnosis, each remote session). It holds the
// directory's shared parts, its own session, callbacks, host state and in-flight tasks. Every
// field a task needs is a shared reference, so tasks keep what they use alive after the handle is
// destroyed.
//
// The struct lives in the global namespace because the C header names it there.

#include "core/ffi/AbortHandle.hpp"
#include "core/ffi/CallbackSlot.hpp"
#include "core/ffi/DeliveryGate.hpp"
#include "core/ffi/DirectoryRegistry.hpp"
#include "core/ffi/RegistrationRules.hpp"
#include "core/ffi/RuntimeSlots.hpp"
#include "core/handshake/HandshakeOptions.hpp"
#include "core/handshake/PinRateLimiter.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/include/quorvi.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}

namespace quorvi::ffi {

// A copy of the directory's identity taken under its lock: ids, name, certificate and key,
// device code, fingerprint, peer-to-peer secret, WAN settings, file path and trust list.
// Readers work on it instead of holding the identity lock.
using IdentitySnapshot = identity::DeviceIdentity;

// A connect attempt or diagnosis: its generation and the counter it is checked against. The
// task is current while the counter still equals its generation; it checks right before every
// visible effect (a status text, a callback, attaching a session). Its callbacks pass its own
// gate as well, which the next attempt, a cancel or a disconnect closes (waiting for a callback
// under way on another thread), so none of them arrives once that call has returned.
struct Attempt {
    std::uint64_t generation = 0;
    std::shared_ptr<GenerationCounter> counter{};
    std::shared_ptr<DeliveryGate> gate{};

    bool is_current() const noexcept { return counter->load() == generation; }
};

// Initial value of the registration status until the host's WAN side reports.
inline constexpr std::string_view kCoordStatusNotStarted = "未启动";
// The first sequence number a runtime stamps on an outgoing control message.
inline constexpr std::uint64_t kFirstControlSeq = 10;

}  // namespace quorvi::ffi

struct QuorviRuntime {
    QuorviRuntime(boost::asio::io_context& io, quorvi::ffi::DirectoryShares shares);
    ~QuorviRuntime();
    QuorviRuntime(const QuorviRuntime&) = delete;
    QuorviRuntime& operator=(const QuorviRuntime&) = delete;

    // ---- Shared with the process and the configuration directory ----------------------------
    boost::asio::io_context& async_runtime;  // where every task of this runtime runs
    std::shared_ptr<quorvi::ffi::SharedIdentity> identity;
    std::shared_ptr<quorvi::ffi::DiscoverySlot> discovery_slot;
    std::shared_ptr<quorvi::ffi::SharedP2pState> shared_p2p;

    // ---- Session and attempts ----------------------------------------------------------------
    std::shared_ptr<quorvi::ffi::SessionSlot> session;
    std::shared_ptr<quorvi::ffi::GenerationCounter> connect_generation;
    std::shared_ptr<quorvi::ffi::GenerationCounter> diag_generation;
    quorvi::ffi::AbortSlot connect_abort;
    quorvi::ffi::AbortSlot diag_abort;
    // The time limits of smart connect, read by each quorvi_connect_smart.
    quorvi::ffi::DialTimings dial_timings;
    // The time limits of a target diagnosis, read by each quorvi_diagnose_target.
    quorvi::ffi::DiagTimings diag_timings;
    // Next sequence number of an outgoing control message.
    std::atomic<std::uint64_t> control_seq{quorvi::ffi::kFirstControlSeq};
    // Monotonic-clock milliseconds of the last congestion notice (0: none yet).
    std::atomic<std::uint64_t> last_congestion_notice_ms{0};

    // ---- Callbacks ------------------------------------------------------------------------------
    // Every callback of this runtime is called through this gate; destroy closes it.
    std::shared_ptr<quorvi::ffi::DeliveryGate> delivery_gate;
    // The session callbacks of the host start or the connect attempt.
    std::shared_ptr<quorvi::ffi::CallbackSlot<StatusCallback>> status_callback;
    std::shared_ptr<quorvi::ffi::CallbackSlot<ControlCallback>> control_callback;
    std::shared_ptr<quorvi::ffi::CallbackSlot<VideoCallback>> video_callback;
    // The receiver of every session's audio, read per frame.
    std::shared_ptr<quorvi::ffi::CallbackSlot<AudioCallback>> audio_callback;
    // The host's control callback, for congestion notices.
    std::shared_ptr<quorvi::ffi::CallbackSlot<ControlCallback>> host_control_callback;
    std::shared_ptr<quorvi::ffi::CallbackSlot<ProbeResultCallback>> probe_result_callback;
    std::shared_ptr<quorvi::ffi::CallbackSlot<DiagProgressCallback>> diag_progress_callback;
    std::shared_ptr<quorvi::ffi::CallbackSlot<DiagResultCallback>> diag_result_callback;

    // ---- Host ---------------------------------------------------------------------------------
    std::shared_ptr<quorvi::ffi::HostDiagState> host_diag;
    std::shared_ptr<quorvi::ffi::GuardedText> host_ticket;   // the host's connection string, "" when none
    std::shared_ptr<quorvi::ffi::GuardedText> coord_status;  // registration status
    std::shared_ptr<std::atomic<bool>> host_running;
    // Advanced under the session lock by every host start and stop: a client admitted by an
    // earlier run is attached only while its run's generation is current.
    std::shared_ptr<quorvi::ffi::GenerationCounter> host_generation;
    // Held by quorvi_start_host and quorvi_stop_host, so one runs at a time.
    std::mutex host_switch;
    quorvi::handshake::PinRateLimiter pin_limiter;
    // How long the host waits for a client's Hello after its QUIC handshake, read by each
    // quorvi_start_host.
    std::chrono::milliseconds host_hello_timeout = quorvi::handshake::kHostHelloTimeout;
    std::shared_ptr<quorvi::ffi::HostEndpointSlot> host_endpoint;
    quorvi::ffi::HostLeaseSlot host_lease;
    quorvi::ffi::WanStopSlot wan_stop;
    // The pace of the WAN side's registration loop, read by each quorvi_start_host.
    quorvi::ffi::RegistrationTimings registration_timings;

    // ---- Operations ------------------------------------------------------------------------------

    // A copy of the identity, taken under its lock. Throws only std::bad_alloc.
    quorvi::ffi::IdentitySnapshot snapshot_identity() const;

    // Starts a connect attempt: advances the generation (making every earlier attempt stale)
    // and aborts the task registered last. Then spawn the task with the attempt and register
    // its abort handle.
    quorvi::ffi::Attempt begin_connect_attempt() noexcept;
    // Stores the new task's handle; the handle stored before is dropped without aborting.
    void register_connect_abort(quorvi::ffi::AbortHandle handle) noexcept;
    // Makes the attempt in flight stale and aborts it.
    void cancel_in_flight_connect() noexcept;

    // The same three for the diagnosis.
    quorvi::ffi::Attempt begin_diag_attempt() noexcept;
    void register_diag_abort(quorvi::ffi::AbortHandle handle) noexcept;
    void cancel_in_flight_diag() noexcept;

    // Tells the WAN side's tasks to stop (and forgets their signal's sender), then takes the
    // host lease out of its slot and drops it. Never closes the endpoint.
    void stop_host_wan_signal_and_release_lease() noexcept;

    // Ends the connect attempt in flight, takes the current session out of its slot and closes
    // it. Emits nothing: the closed session's pumps find the slot empty.
    void disconnect() noexcept;

    // Empties every callback slot, then closes the delivery gate and the running host's gate (see
    // DeliveryGate::close).
    void silence_callbacks() noexcept;
};
