#pragma once

// The peer-to-peer endpoint: a QUIC engine on the packet layer, addressed by the device's Ed25519
// endpoint key. A dial names the peer's endpoint id with its relays and direct addresses; the
// connection is established over the relay at once and moves to a direct path as soon as one
// answers sealed pings. Incoming connections come as attempts (before any TLS work) and are
// checked after the handshake: the client's certificate key must be the key its packets came
// from.

#include "core/error/QuorviError.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/PacketLayer.hpp"
#include "core/p2p/PathInfo.hpp"
#include "core/p2p/RelayLink.hpp"
#include "core/transport/quic/QuicAttempt.hpp"
#include "core/transport/quic/QuicConnection.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"
#include "core/wan/EndpointAddr.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {

// An established connection of the endpoint and the peer at its other end.
struct P2pConnection {
    quic::Connection connection;
    identity::Ed25519PublicKey remote_id{};
    std::shared_ptr<PacketLayer> layer;

    // How the connection travels now (see PacketLayer::paths); any thread.
    PathList paths() const { return layer ? layer->paths(remote_id) : PathList{}; }
};

// A client's first packet, not yet answered, and the key it came from.
struct P2pAttempt {
    quic::Attempt attempt;
    identity::Ed25519PublicKey remote_id{};
};

class P2pEndpoint {
public:
    struct Options {
        PacketLayerConfig layer;
        bool accept_incoming = true;
        // Our own direct addresses offered in call-me messages when dialling (port 0: our IPv4
        // socket's port); nothing: the machine's private IPv4 addresses of the moment with that
        // port.
        std::optional<std::vector<boost::asio::ip::udp::endpoint>> advertised;
    };

    P2pEndpoint() = default;

    // Binds on `strand` (a strand of the caller's: layer, engine and relay link share it; the
    // relay link is created on the same strand, is only called there and calls its receive
    // handler there; the layer lets go of it there). The endpoint's state is deleted on the strand,
    // whichever handle or connection lets go of it last. Errors: QuorviError::Io for the IPv4 socket,
    // QuorviError::Tls for the certificate.
    static Result<P2pEndpoint> bind(const boost::asio::any_io_executor& strand, const identity::Ed25519SecretKey& key,
                                    Options options, std::shared_ptr<RelayLink> relay);

    explicit operator bool() const noexcept { return state_ != nullptr; }

    const identity::Ed25519PublicKey& id() const;
    boost::asio::ip::udp::endpoint local_v4() const;
    std::optional<boost::asio::ip::udp::endpoint> local_v6() const;
    const std::shared_ptr<PacketLayer>& layer() const;

    // Our public addresses as STUN found them (a symmetric NAT's predicted ports included):
    // offered in call-me messages after the advertised ones. Any thread.
    void set_external_addresses(std::vector<boost::asio::ip::udp::endpoint> external);

    // Dials `target` by its endpoint id: QUIC leaves over the relay at once while the direct
    // addresses are pinged, and a call-me with our candidates (advertised, external, and as
    // peers saw us) goes to the peer. Errors:
    // QuorviError::QuicConnect (no way to the peer), QuicConnection (handshake failed, "peer key
    // mismatch" included).
    boost::asio::awaitable<Result<P2pConnection>> connect(wan::EndpointAddr target);

    // The next client attempt with the key it came from; attempts that come from no known peer
    // are refused here. Fails once the endpoint is closed or does not accept.
    boost::asio::awaitable<Result<P2pAttempt>> next_attempt();
    // Runs the handshake of an attempt. A client whose certificate key is not the key of its
    // packets is closed with "peer key mismatch" and refused with that error
    // (QuorviError::QuicConnection).
    boost::asio::awaitable<Result<P2pConnection>> accept(P2pAttempt attempt);
    // next_attempt, then accept.
    boost::asio::awaitable<Result<P2pConnection>> accept();

    // The endpoint's own address as peers can use it now: its id, the relays that accepted our
    // login, and its direct candidates (advertised, external, then as peers saw us).
    boost::asio::awaitable<wan::EndpointAddr> own_address() const;

    // Closes every connection and stops accepting; the sockets close once the connections have.
    void close(std::uint64_t code, std::string_view reason);
    // Any thread: whether the endpoint has shut down (closed and its sockets closed, or its
    // engine ended by itself).
    bool is_closed() const noexcept;
    boost::asio::awaitable<void> wait_idle();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorvi::p2p
