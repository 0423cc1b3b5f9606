#pragma once

// The packet layer under the peer-to-peer endpoint's QUIC engine. The engine sees one stable
// virtual address per peer key (so QUIC never migrates); the layer carries each packet over the
// path selected for that peer: direct UDP on its own sockets (IPv4, and optionally IPv6-only) or
// the relay link. Beside QUIC it speaks the sealed control messages on the same sockets and
// through the relays:
//
// - A direct path carries traffic only after our sealed ping to that exact address got the
//   peer's sealed pong; it drops back to the relay when pongs stop for `path_timeout`.
// - When a new connection with a peer begins (we dial it, or its call-me arrives), the peer may
//   be back on another socket while its old address still looks usable: every usable path is
//   pinged at once, and until the selected one answers a ping sent since, what goes on it goes
//   through the relay too; a path that answers first takes over.
// - QUIC from a direct address is passed on only after the peer proved that address with a sealed
//   message from it; anything else from an unproven address is dropped, never answered.
// - An address proven by one key moves to another only after our ping there got that key's pong.
// - To an address that has not answered our ping, a ping gets one datagram back, never larger
//   than itself; pongs are rate-limited.
// - Call-me messages bring candidate addresses. They are pinged at once and then with backoff,
//   but only for a peer we dialled or have an authenticated connection with; loopback (unless
//   the layer is bound to it), unspecified and multicast candidates never, nor a public peer's
//   private ones. Pings to an address that has not answered are budgeted per destination and in
//   all, and what goes to a peer's addresses that have not answered (unless our dial named them)
//   is paid from the bytes that peer sent us: its sealed messages, and what the relays carried
//   from its key.
// - A sealed message from an unknown key creates its peer only once its box opened, within a
//   budget per source address.
//
// Per path the layer keeps the sealed-ping RTT, packets sent, and the QUIC losses declared while
// the path was selected. Layer and engine run on one strand: `open` takes it, and the engine must
// be opened on the same strand. Everything but `paths` and `closed` runs there. The layer lives
// while its handle or the engine's packet I/O does, and is deleted on the strand whichever thread
// lets go of it last; the engine closes it when it shuts down.

#include "core/error/QuorviError.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/PathInfo.hpp"
#include "core/p2p/RelayLink.hpp"
#include "core/transport/quic/PacketIo.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {

struct PacketLayerConfig {
    // The IPv4 socket (required) and an IPv6-only socket on this port (0: any) when given; an
    // IPv6 socket that cannot be bound is left out.
    boost::asio::ip::udp::endpoint v4_bind{boost::asio::ip::address_v4::any(), 0};
    std::optional<std::uint16_t> v6_port;
    // Housekeeping interval: pings due, paths timed out, path choice.
    std::chrono::milliseconds tick{200};
    // A usable path is pinged this often; without a pong for `path_timeout` it is no longer used.
    std::chrono::milliseconds ping_interval{1500};
    std::chrono::milliseconds path_timeout{4500};
    // Candidates not (or no longer) usable are pinged with doubling gaps from `punch_first` up to
    // `punch_max`.
    std::chrono::milliseconds punch_first{250};
    std::chrono::milliseconds punch_max{16000};
    // A peer without traffic for this long is no longer pinged. The table holds `max_peers`;
    // when full, the peer quiet the longest among those that turned up unasked makes room (one we
    // dialled only once it has been quiet for `peer_idle`).
    std::chrono::milliseconds peer_idle{30000};
    std::size_t max_peers = 1024;
};

class PacketLayer {
public:
    using StunHandler =
        std::function<void(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& from)>;

    // Binds the sockets on `strand` (which must be a strand: the layer and its engine share it).
    // `relay` may be null (no relay path). Errors: QuorviError::Io for the IPv4 socket.
    static Result<std::shared_ptr<PacketLayer>> open(const boost::asio::any_io_executor& strand,
                                                     const identity::Ed25519SecretKey& key, PacketLayerConfig config,
                                                     std::shared_ptr<RelayLink> relay);
    ~PacketLayer();
    PacketLayer(const PacketLayer&) = delete;
    PacketLayer& operator=(const PacketLayer&) = delete;

    // The packet I/O the engine is opened on (one per layer).
    std::unique_ptr<quic::PacketIo> make_packet_io();

    const boost::asio::ip::udp::endpoint& v4_local() const noexcept;
    std::optional<boost::asio::ip::udp::endpoint> v6_local() const;

    // Strand: the virtual address of `peer` (created on first use), and the peer a virtual
    // address stands for. `direct` addresses become candidates (pinged at once); a non-empty
    // `relay_hint` names the relay the peer uses.
    boost::asio::ip::udp::endpoint add_peer(const identity::Ed25519PublicKey& peer,
                                            const std::vector<boost::asio::ip::udp::endpoint>& direct,
                                            const std::string& relay_hint);
    std::optional<identity::Ed25519PublicKey> peer_at(const boost::asio::ip::udp::endpoint& virtual_address) const;

    // Strand: a connection with `peer` proved its key (the handshake's certificate): the
    // candidates of its call-me messages are pinged from now on, as those of a peer we dialled.
    void authenticated(const identity::Ed25519PublicKey& peer);

    // Strand: sends `peer` a call-me with `candidates` (the usable ones, at most 32) through the
    // relay and to every direct candidate.
    void send_call_me(const identity::Ed25519PublicKey& peer,
                      const std::vector<boost::asio::ip::udp::endpoint>& candidates);

    // Strand: our own addresses as others saw them (the source named in peers' pongs, and what
    // add_observed_address recorded), newest first, at most 8.
    std::vector<boost::asio::ip::udp::endpoint> observed_addresses() const;
    // Strand: records `us` as one of our own addresses as others see us (a STUN server's report,
    // say): it goes to the front of observed_addresses(). Addresses no peer could use are ignored.
    void add_observed_address(const boost::asio::ip::udp::endpoint& us);

    // Strand: the relays that have accepted our login (see RelayLink::home_relays); none without
    // a relay link.
    std::vector<std::string> home_relays() const;

    // Strand: STUN on the layer's sockets: responses and requests reach the handler; a datagram
    // goes out from the socket of its family.
    void set_stun_handler(StunHandler handler);
    void send_raw(const boost::asio::ip::udp::endpoint& to, std::span<const std::uint8_t> datagram);

    // Any thread: the peer's paths as they are now (empty for an unknown peer).
    PathList paths(const identity::Ed25519PublicKey& peer) const;

    // Strand: stops all I/O (also done when the engine closes its packet I/O) and lets go of the
    // relay link.
    void close();
    // Any thread: whether the layer has closed.
    bool closed() const noexcept;

private:
    class Io;
    struct Impl;
    explicit PacketLayer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvi::p2p
