#pragma once

// The host service's switch on one runtime: binding the LAN listener, advertising the device by
// multicast DNS, accepting and admitting clients; and switching all of it off again.

#include "core/include/quorvi.h"

#include <cstddef>
#include <cstdint>

struct QuorviRuntime;

namespace quorvi::ffi {

// The start of quorvi_start_host on a runtime: the bound port, or 0 when the host did not start
// (it already runs, the bind failed, or the caller is a worker of the task runtime). A non-zero
// `port` also starts the WAN side (HostWan.hpp).
std::uint16_t start_host(QuorviRuntime& runtime, std::uint16_t port, std::uint8_t* pin_buf, std::size_t pin_buf_len,
                         ControlCallback control, VideoCallback video, StatusCallback status, void* context);

// quorvi_stop_host on a runtime: end_host_run, the WAN side told to stop and its lease released,
// then the shared peer-to-peer endpoint is closed unless a lease holds it, the connection string
// emptied and the registration status "已停止".
void stop_host(QuorviRuntime& runtime);

// The host's run ends: no client is admitted or attached any more, the current session is
// closed, the listener closed, the advertisement withdrawn. Once it returns, no callback of the
// host runs or starts. Also what destroying the runtime does to a running host.
void end_host_run(QuorviRuntime& runtime);

}  // namespace quorvi::ffi
