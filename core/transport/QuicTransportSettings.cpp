#include "core/transport/QuicTransportSettings.hpp"

#include "core/wan/IpAddressClass.hpp"

#include <boost/asio/ip/address.hpp>

namespace quorvi::transport {

using namespace std::chrono_literals;

namespace {
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kFixedUdpPayload = 1200;
}  // namespace

// ngtcp2 0.12 has no setting for the initial congestion window, so LAN connections start with
// the engine's window (ten packets) instead of 2 MiB; CUBIC opens it within a few round trips.
SharedTransportSettings lan_transport_config() {
    quic::TransportSettings s;
    s.idle_timeout = 8000ms;
    s.keep_alive_interval = 2s;
    s.stream_receive_window = 16 * kMiB;
    s.connection_receive_window = 32 * kMiB;
    s.send_window = 32 * kMiB;
    s.initial_rtt = 4ms;
    s.path_mtu_discovery = false;
    s.max_udp_payload_size = kFixedUdpPayload;
    s.congestion_control = quic::CongestionControl::Cubic;
    return std::make_shared<const quic::TransportSettings>(s);
}

SharedTransportSettings wan_transport_config() {
    quic::TransportSettings s;
    s.idle_timeout = 12s;
    s.keep_alive_interval = 3s;
    s.stream_receive_window = 8 * kMiB;
    s.connection_receive_window = 16 * kMiB;
    s.send_window = 16 * kMiB;
    s.initial_rtt = 40ms;
    s.path_mtu_discovery = false;
    s.max_udp_payload_size = kFixedUdpPayload;
    return std::make_shared<const quic::TransportSettings>(s);
}

SharedTransportSettings transport_config_for(const boost::asio::ip::address& target) {
    return wan::is_lan_or_private_ip(target) ? lan_transport_config() : wan_transport_config();
}

}  // namespace quorvi::transport
