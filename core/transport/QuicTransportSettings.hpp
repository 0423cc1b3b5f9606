#pragma once

// Transport settings of direct QUIC connections: the LAN table used by the host endpoint and by
// dials to private or local addresses, and the wide-area table used by direct dials to public
// addresses. Values the tables do not name stay at the QUIC engine's defaults.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quorvi::transport {

enum class CongestionControl {
    EngineDefault,
    Cubic,
};

struct QuicTransportSettings {
    std::chrono::milliseconds max_idle_timeout{0};
    std::chrono::milliseconds keep_alive_interval{0};
    std::uint64_t stream_receive_window = 0;
    std::uint64_t connection_receive_window = 0;
    std::uint64_t send_window = 0;
    std::chrono::milliseconds initial_rtt{0};
    bool mtu_discovery = false;
    // Fixed UDP payload size of every packet: initial and minimum MTU.
    std::uint16_t initial_mtu = 0;
    std::uint16_t min_mtu = 0;
    CongestionControl congestion = CongestionControl::EngineDefault;
    // Initial congestion window in bytes; nothing keeps the engine's default.
    std::optional<std::uint64_t> initial_congestion_window;

    bool operator==(const QuicTransportSettings&) const = default;
};

using SharedTransportSettings = std::shared_ptr<const QuicTransportSettings>;

// A new settings object of the LAN table: idle 8 s, keep-alive 2 s, windows 16/32/32 MiB,
// initial RTT 4 ms, fixed 1200-byte packets, CUBIC with a 2 MiB initial window.
SharedTransportSettings lan_transport_config();

// A new settings object of the wide-area table: idle 12 s, keep-alive 3 s, windows 8/16/16 MiB,
// initial RTT 40 ms, fixed 1200-byte packets, the engine's congestion controller.
SharedTransportSettings wan_transport_config();

}  // namespace quorvi::transport
