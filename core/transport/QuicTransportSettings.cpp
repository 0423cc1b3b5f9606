#include "core/transport/QuicTransportSettings.hpp"

namespace quorvi::transport {

using namespace std::chrono_literals;

namespace {
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint16_t kFixedMtu = 1200;
}  // namespace

SharedTransportSettings lan_transport_config() {
    QuicTransportSettings s;
    s.max_idle_timeout = 8000ms;
    s.keep_alive_interval = 2s;
    s.stream_receive_window = 16 * kMiB;
    s.connection_receive_window = 32 * kMiB;
    s.send_window = 32 * kMiB;
    s.initial_rtt = 4ms;
    s.mtu_discovery = false;
    s.initial_mtu = kFixedMtu;
    s.min_mtu = kFixedMtu;
    s.congestion = CongestionControl::Cubic;
    s.initial_congestion_window = 2 * kMiB;
    return std::make_shared<const QuicTransportSettings>(s);
}

SharedTransportSettings wan_transport_config() {
    QuicTransportSettings s;
    s.max_idle_timeout = 12s;
    s.keep_alive_interval = 3s;
    s.stream_receive_window = 8 * kMiB;
    s.connection_receive_window = 16 * kMiB;
    s.send_window = 16 * kMiB;
    s.initial_rtt = 40ms;
    s.mtu_discovery = false;
    s.initial_mtu = kFixedMtu;
    s.min_mtu = kFixedMtu;
    return std::make_shared<const QuicTransportSettings>(s);
}

}  // namespace quorvi::transport
