#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorvi::quic {

enum class CongestionControl { Reno, Cubic, Bbr };

// Transport settings of one connection. Immutable once the connection is created; every value
// is used as given (receive windows are fixed credit, never auto-tuned).
struct TransportSettings {
    // A connection with no packet from the peer for this long ends (advertised to the peer; the
    // smaller of both sides' values applies). Zero disables the idle timeout.
    std::chrono::milliseconds idle_timeout{30'000};
    // Interval of keep-alive PINGs while the connection is otherwise quiet; zero disables them.
    std::chrono::milliseconds keep_alive_interval{0};
    // Flow-control credit per stream and for the whole connection. Credit is returned only as the
    // application consumes data, so a slow reader slows the sender.
    std::uint64_t stream_receive_window = 256 * 1024;
    std::uint64_t connection_receive_window = 1024 * 1024;
    // Bytes that writers may have handed to the connection that the peer has not yet
    // acknowledged, over all streams; `write_all` waits while the connection is at this limit.
    std::uint64_t send_window = 1024 * 1024;
    // Starting point of the loss-recovery timers until the first RTT sample.
    std::chrono::microseconds initial_rtt{333'000};
    // Path MTU discovery; when off, every packet carries at most `max_udp_payload_size` bytes (and
    // the peer is told so). Either way the engine never probes beyond `max_udp_payload_size`.
    bool path_mtu_discovery = false;
    std::size_t max_udp_payload_size = 1200;
    // The initial congestion window is the QUIC library's own (ten datagrams, 12,000 bytes at
    // 1200-byte datagrams): ngtcp2 0.12 has no setting for it.
    CongestionControl congestion_control = CongestionControl::Cubic;
    // Streams the peer may have open at once, per direction kind. A peer's stream counts until
    // the application has accepted it and is done with it (read to its end or dropped, and its
    // own side finished); streams waiting to be accepted count too.
    std::uint64_t max_concurrent_bidi_streams = 100;
    std::uint64_t max_concurrent_uni_streams = 100;
    // Upper bound on the QUIC handshake; zero leaves it to the idle timeout.
    std::chrono::milliseconds handshake_timeout{0};
    // Count packets declared lost (ConnectionStats::packets_lost). The only per-packet loss
    // signal of the QUIC library is its qlog event stream, whose formatting costs throughput,
    // so this is off by default and meant for diagnosis runs.
    bool count_lost_packets = false;
};

}  // namespace quorvi::quic
