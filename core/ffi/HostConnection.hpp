#pragma once

// What happens with one client of the host (on its LAN listener or its peer-to-peer endpoint)
// once its handshake has ended, while it still holds its permit: a failure is reported (or not),
// an admitted client gets the host's diagnosis facts and, when it proved its identity, a trust
// record; a diagnostic-only client is served for at most 16 s without being attached; any other
// becomes the runtime's session.

#include "core/error/QuorviError.hpp"
#include "core/ffi/QuorviRuntime.hpp"
#include "core/ffi/SessionAttachment.hpp"
#include "core/ffi/WanStopSignal.hpp"
#include "core/handshake/HostAcceptLoop.hpp"
#include "core/handshake/HostHandshake.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::ffi {

// How long a diagnostic-only client keeps its session after admission.
inline constexpr std::chrono::seconds kDiagnosticOnlyWait{16};

// What one host run's accept loop and its connection tasks share.
struct HostRun {
    AttachPoint point;  // its gate is the run's host gate
    std::shared_ptr<SharedIdentity> identity;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<HostDiagState> host_diag;
    SessionCallbacks callbacks;
    Attempt generation;  // the run's host generation

    // The host still runs this run: its flag is up and no stop or start came since.
    bool is_current() const { return running->load() && generation.is_current(); }
};

// What each handshake of the run admits by: a copy of the identity taken when its connection is
// taken up, the limiter, the access PIN, and the host's facts for the session's probes.
handshake::AdmissionSource host_admission_source(const HostRun& run, handshake::PinRateLimiter limiter,
                                                 std::string pin);

// Which of the host's two roads a client came by. A LAN client is reported as "(LAN/IP)" and its
// failures as "accept error: {}"; a peer-to-peer client by its link ("wan_direct" or "wan_relay"
// with the round trip), its failures as "wan accept error: {}", and its run also ends when the
// WAN side's stop signal says stop.
struct HostRoad {
    std::optional<WanStopReceiver> wan_stop;  // the WAN side's signal; none on the LAN

    static HostRoad lan() { return {}; }
    static HostRoad wan(WanStopReceiver stop) { return HostRoad{std::move(stop)}; }
};

// The rest of one connection's task after its handshake (see the header comment).
boost::asio::awaitable<void> finish_host_connection(std::shared_ptr<const HostRun> run, HostRoad road,
                                                    Result<handshake::HostHandshakeResult> outcome);

}  // namespace quorvi::ffi
