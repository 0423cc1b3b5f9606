#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::quic {

// A snapshot of one connection's path and counters.
struct ConnectionStats {
    std::chrono::microseconds smoothed_rtt{0};  // initial RTT until the first sample
    std::chrono::microseconds min_rtt{0};       // zero until the first sample
    std::chrono::microseconds latest_rtt{0};
    boost::asio::ip::udp::endpoint remote_address;  // the peer's current address
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_received = 0;
    std::uint64_t bytes_sent = 0;      // UDP payload bytes
    std::uint64_t bytes_received = 0;  // UDP payload bytes
    // Packets declared lost; present only when the connection counts them
    // (TransportSettings::count_lost_packets).
    std::optional<std::uint64_t> packets_lost;
    std::uint64_t congestion_window = 0;
    std::uint64_t bytes_in_flight = 0;
};

// Why a connection ended.
enum class CloseCause {
    LocalApplication,  // we closed it with an application code
    PeerApplication,   // the peer closed it with an application code
    LocalTransport,    // we ended it for a transport or TLS error we detected
    PeerTransport,     // the peer ended it with a transport or TLS error
    IdleTimeout,       // nothing heard from the peer within the idle timeout
    HandshakeTimeout,  // the handshake did not finish in time
    StatelessReset,    // the peer no longer knows the connection
};

struct CloseInfo {
    CloseCause cause = CloseCause::LocalApplication;
    // Application or transport error code (transport: QUIC codes, 0x100 + alert for TLS).
    std::uint64_t code = 0;
    std::string reason;
};

}  // namespace quorvi::quic
