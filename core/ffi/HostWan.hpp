#pragma once

// The host's WAN side: one start of it per host start with a non-zero port. It takes the
// directory's shared peer-to-peer endpoint under the host lease, publishes the connection string,
// keeps the device code registered with the coordination service and admits peer-to-peer clients
// as the LAN listener admits its own. Its progress shows only in `coord_status`; its stop signal
// (in the runtime's `wan_stop`) ends all of it.

#include "core/ffi/HostConnection.hpp"
#include "core/ffi/RegistrationRules.hpp"
#include "core/ffi/RuntimeSlots.hpp"
#include "core/ffi/WanStopSignal.hpp"
#include "core/handshake/PinRateLimiter.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct QuorviRuntime;

namespace quorvi::ffi {

class SharedP2pState;

// What every task of one WAN start shares.
struct HostWanSide {
    std::shared_ptr<const HostRun> run;
    std::shared_ptr<SharedP2pState> shared_p2p;
    std::shared_ptr<GuardedText> host_ticket;
    std::shared_ptr<GuardedText> coord_status;
    handshake::PinRateLimiter limiter;
    std::string pin;
    std::uint16_t bound_lan_port = 0;
    std::uint16_t wan_port = 0;
    RegistrationTimings timings;
    std::chrono::milliseconds hello_timeout{};

    // This start still runs: its stop signal is clear and the host runs.
    bool running(const WanStopReceiver& stop) const;
    // The two texts are written only while the start runs, asked under the text's lock: a stop,
    // which raises the signal before it writes its own text, is never overwritten.
    void set_status(const WanStopReceiver& stop, std::string_view text) const;
    void set_ticket(const WanStopReceiver& stop, std::string text) const;
};

// Starts the WAN side of the host run `run` whose LAN listener is bound on `bound_lan_port`:
// a new stop signal replaces the one in `wan_stop` (which then says stop), a new host lease
// the one in `host_lease`, and the start-up task runs on the runtime.
void start_host_wan(QuorviRuntime& runtime, std::shared_ptr<const HostRun> run, std::string pin,
                    std::uint16_t bound_lan_port);

}  // namespace quorvi::ffi
