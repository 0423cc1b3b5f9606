#pragma once

// The two halves of a session stream, the same operations whichever connection kind carries
// them. Each half is owned by one task at a time. No operation has a time-out of its own: a
// stalled one ends when the connection ends.

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/QuicStream.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quorvi::transport {

// Which connection carries a session: the LAN QUIC endpoint's (0) or the peer-to-peer
// endpoint's (1).
enum class BackendKind : std::uint8_t {
    Lan = 0,
    PeerToPeer = 1,
};

// Short name of the peer-to-peer QUIC transport at the start of its technical error texts.
inline constexpr std::string_view kP2pQuicName = "p2p-quic";

class BackendSendStream {
public:
    static BackendSendStream lan(quic::SendStream stream);
    static BackendSendStream peer_to_peer(quic::SendStream stream);

    BackendKind kind() const noexcept { return kind_; }

    // Succeeds once every byte is accepted by the stream; an empty buffer writes nothing.
    // Error: QuicWrite carrying the write error (Lan); Wan "p2p-quic write failed: {}"
    // (PeerToPeer).
    boost::asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data);
    // Marks the end of the stream.
    void finish();
    // Abandons the stream: the peer discards what it has not read yet.
    void reset(std::uint64_t code);

private:
    BackendSendStream(BackendKind kind, quic::SendStream stream)
        : kind_(kind), stream_(std::move(stream)) {}
    BackendKind kind_;
    quic::SendStream stream_;
};

class BackendRecvStream {
public:
    static BackendRecvStream lan(quic::RecvStream stream);
    static BackendRecvStream peer_to_peer(quic::RecvStream stream);

    BackendKind kind() const noexcept { return kind_; }

    // Succeeds once the buffer is full. Errors as mapped by map_lan_close_error or, on a
    // peer-to-peer connection, map_p2p_close_error: a host's refusal close (codes 1 and 2)
    // becomes its user text, anything else a QuicRead (Lan) or Wan (PeerToPeer) error.
    boost::asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> buffer);
    // The number of bytes read (at most the buffer's size), or nothing once the peer finished the
    // stream. Error: Protocol "quic read failed: {}" (Lan); Wan "p2p-quic read failed: {}"
    // (PeerToPeer).
    boost::asio::awaitable<Result<std::optional<std::size_t>>> read_chunk(std::span<std::uint8_t> buffer);
    // Asks the peer to stop sending on this stream, with code 0.
    void stop_zero();

private:
    BackendRecvStream(BackendKind kind, quic::RecvStream stream)
        : kind_(kind), stream_(std::move(stream)) {}
    BackendKind kind_;
    quic::RecvStream stream_;
};

}  // namespace quorvi::transport
