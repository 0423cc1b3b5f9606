/*
 * Runs one QUIC endpoint on a strand. A receive loop reads batches of datagrams, and each packet
 * goes by its destination connection ID to a live connection, to the remembered close of an ended
 * one, or to a stateless answer. On a server, an unknown version 1 Initial passes the handshake
 * gate and then becomes a connection at once, or an attempt the application decides on. Packet
 * handlers only mark connections as touched, and the flush follows once per batch. The closing_
 * and released_ flags stop intake, and the endpoint shuts down when its last connection is
 * destroyed.
 */
#include "core/transport/quic/EndpointCore.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/transport/quic/ConnectionCore.hpp"
#include "core/transport/quic/UdpSocket.hpp"

namespace quorvi::quic::detail {

namespace {

// Stateless resets answered per second at most, so that a flood of stray packets cannot turn
// the endpoint into an amplifier.
constexpr unsigned kMaxResetsPerSecond = 100;

}  // namespace

// Nanoseconds of steady_clock, the unit ngtcp2 expects. arm_attempt_timer turns such values back
// into steady_clock time points, so both must stay on the same clock.
ngtcp2_tstamp now_timestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The handle can be dropped on any thread, so the release is posted to the strand. The lambda's
// copy of core keeps the endpoint alive until it has run.
EndpointHandle::~EndpointHandle() {
    boost::asio::post(core->strand(), [core = core] { core->release(); });
}

EndpointCore::EndpointCore(const boost::asio::any_io_executor& executor)
    : strand_(boost::asio::make_strand(executor)), attempt_timer_(strand_) {}

EndpointCore::~EndpointCore() = default;

Result<std::shared_ptr<EndpointCore>> EndpointCore::create(const boost::asio::any_io_executor& executor,
                                                           EndpointConfig config) {
    auto socket = UdpSocket::open(executor, config.local, config.ipv6_only);
    if (!socket) return fail(socket.error());
    return create(executor, std::move(*socket), std::move(config.server));
}

// Checks the server configuration before anything is built, so a server endpoint has credentials
// and at least one ALPN protocol. The overload above comes through here with a real socket, while
// this one takes whatever PacketIo it is given.
Result<std::shared_ptr<EndpointCore>> EndpointCore::create(const boost::asio::any_io_executor& executor,
                                                           std::unique_ptr<PacketIo> io,
                                                           std::optional<ServerConfig> server) {
    if (server && !server->credentials) return fail(QuorviError::tls("server configuration has no certificate"));
    if (server && server->alpn.empty()) return fail(QuorviError::tls("server configuration has no ALPN protocol"));
    if (!io) return fail(QuorviError::quic_connect("no packet I/O"));
    std::shared_ptr<EndpointCore> ep(new EndpointCore(executor));
    ep->io_ = std::move(io);
    ep->local_ = ep->io_->local_endpoint();
    ep->server_ = std::move(server);
    if (ep->server_) {
        // The gate's limit caps the transport's handshake timeout, where zero counts as unset.
        // With a limit of 10 s, settings of 0 and 30 s both become 10 s and 5 s stays. A limit of
        // zero leaves the transport setting alone.
        auto& t = ep->server_->transport;
        const auto limit = ep->server_->handshakes.timeout;
        if (limit.count() > 0 && (t.handshake_timeout.count() == 0 || t.handshake_timeout > limit)) {
            t.handshake_timeout = limit;
        }
        // gate_ is set exactly when server_ is, which is why code reached only on a server uses
        // gate_ without testing it.
        ep->gate_.emplace(ep->server_->handshakes);
    }
    // Stateless reset tokens are derived from this secret and the connection ID, so the endpoint
    // can work out a token again without storing it. The secret must not change while the endpoint
    // lives, or tokens already given to peers would no longer match.
    gnutls_rnd(GNUTLS_RND_KEY, ep->reset_secret_.data(), ep->reset_secret_.size());
    return ep;
}

// Travels with the pending receive. When the last one goes (the endpoint shut down, or the
// io_context destroyed the wait without running it), the endpoint lets go of its connections.
struct EndpointCore::LoopGuard {
    explicit LoopGuard(std::shared_ptr<EndpointCore> endpoint) : endpoint(std::move(endpoint)) {}
    ~LoopGuard() {
        // Moving the pointer into a local keeps the endpoint alive while abandon() runs, even if
        // the guard held the last reference.
        if (auto ep = std::move(endpoint)) ep->abandon();
    }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;
    std::shared_ptr<EndpointCore> endpoint;
};

// The guard holds a shared reference, so the running loop keeps the endpoint alive. The endpoint
// must already be owned by a shared_ptr, as shared_from_this() requires.
void EndpointCore::start() {
    boost::asio::dispatch(strand_, [guard = std::make_shared<LoopGuard>(shared_from_this())]() mutable {
        guard->endpoint->receive(std::move(guard));
    });
}

// Waits for one readable event, handles it and starts the next wait with the same guard. Each
// early return drops the guard instead of passing it on, which ends the loop and leads to
// abandon().
void EndpointCore::receive(std::shared_ptr<LoopGuard> guard) {
    if (shut_down_) return;
    io_->async_wait_readable(
        boost::asio::bind_executor(strand_, [guard = std::move(guard)](const boost::system::error_code& ec) mutable {
            auto& self = guard->endpoint;
            if (ec || self->shut_down_) return;
            self->on_readable();
            self->receive(std::move(guard));
        }));
}

// Drops all state without completing a waiter or sending a packet, since the strand may not run
// again. The connections are moved into a local first, so they outlive the clearing of the maps
// and can be abandoned last, when the endpoint no longer refers to them.
void EndpointCore::abandon() {
    shut_down_ = true;
    for (auto& a : acceptors_) a->abandon();
    acceptors_.clear();
    for (auto& w : idle_waiters_) w->abandon();
    idle_waiters_.clear();
    for (auto& a : attempt_acceptors_) a->abandon();
    attempt_acceptors_.clear();
    attempts_.clear();
    attempt_by_dcid_.clear();
    queued_attempts_ = 0;
    attempt_timer_.cancel();
    auto conns = std::move(connections_);
    connections_.clear();
    by_cid_.clear();
    closed_.clear();
    accept_queue_.clear();
    touched_.clear();
    write_blocked_.clear();
    if (gate_) gate_->clear();
    connection_count_.store(0, std::memory_order_relaxed);
    for (auto& c : conns) c->abandon();
}

void EndpointCore::on_readable() {
    // Bounded rounds so that timers and application work on the strand get their turn.
    for (int round = 0; round < 16; ++round) {
        const std::size_t n = io_->receive_batch();
        if (n == 0) break;
        const auto now = now_timestamp();
        for (std::size_t i = 0; i < n; ++i) {
            const auto d = io_->datagram(i);
            // Stateless replies leave from the address this datagram was sent to. Length zero
            // means that address is unknown, and it must be reset for each datagram so that the
            // previous one's address is not reused.
            reply_source_length_ = 0;
            if (d.to != nullptr && d.to_length <= static_cast<socklen_t>(sizeof(reply_source_))) {
                std::memcpy(&reply_source_, d.to, static_cast<std::size_t>(d.to_length));
                reply_source_length_ = d.to_length;
            }
            // One received buffer may hold several packets of equal size, with a shorter one at
            // the end. A length of 3000 with segment size 1200 gives packets of 1200, 1200 and 600
            // bytes. Segment size zero means a single packet, and an empty datagram skips the
            // loop, so the step is not zero when the loop runs.
            const std::size_t segment = d.segment_size == 0 ? d.length : d.segment_size;
            for (std::size_t off = 0; off < d.length; off += segment) {
                on_packet(d.from, d.from_length, d.data + off, std::min(segment, d.length - off), now);
            }
        }
        // Flushing after the whole batch lets a connection that received many packets answer them
        // together.
        flush_touched();
        // A batch that was not full means the socket had nothing more to give, so another read is
        // left to the next readable event.
        if (n < io_->receive_capacity()) break;
    }
}

// Keeps each connection in the list once, so ten packets for one connection in a batch still cause
// one flush.
void EndpointCore::touch(const std::shared_ptr<ConnectionCore>& conn) {
    if (std::find(touched_.begin(), touched_.end(), conn) == touched_.end()) touched_.push_back(conn);
}

// Works on a moved-out list because a flush may touch connections again, and those entries must
// wait for the next call. If none were added, the emptied vector is put back so that its capacity
// is reused.
void EndpointCore::flush_touched() {
    auto touched = std::move(touched_);
    touched_.clear();
    for (auto& c : touched) c->flush();
    touched.clear();
    if (touched_.empty()) touched_ = std::move(touched);
}

void EndpointCore::on_packet(const sockaddr* from, socklen_t from_length, const std::uint8_t* data,
                             std::size_t length, ngtcp2_tstamp now) {
    ngtcp2_version_cid vc;
    // A short header does not carry the length of its connection ID, so the decoder is told to
    // take kCidLength bytes. IDs we hand out must have that length for their packets to be routed.
    const int rv = ngtcp2_pkt_decode_version_cid(&vc, data, length, ConnectionCore::kCidLength);
    if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
        // The minimum length keeps a small datagram with a forged source from drawing a larger
        // reply.
        if (server_ && !closing_ && !released_ && length >= NGTCP2_MAX_UDP_PAYLOAD_SIZE) {
            send_version_negotiation(vc, from, from_length);
        }
        return;
    }
    if (rv != 0) return;
    if (auto it = by_cid_.find(cid_key(vc.dcid, vc.dcidlen)); it != by_cid_.end()) {
        // The copy keeps the connection alive through the call, since handling the packet may
        // remove this very map entry.
        auto conn = it->second;
        conn->on_packet(from, from_length, data, length, now);
        touch(conn);
        return;
    }
    // A connection that ended recently still owns its IDs for a while. Its late packets get the
    // stored close packet, or silence if that is empty, and must not fall through to a stateless
    // reset or a new connection.
    if (auto close = closed_.answer(vc.dcid, vc.dcidlen, now)) {
        if (!close->empty()) send_reply(from, from_length, close->data(), close->size());
        return;
    }
    if ((data[0] & 0x80) != 0) {
        // A long header for no known connection: a client's first Initial, or noise.
        if (!server_ || closing_ || released_ || shut_down_) return;
        if (vc.version != NGTCP2_PROTO_VER_V1) {
            // Only version 1 may create state: the library would also start a connection on a
            // draft version it knows, which it never negotiated and may then trip an assertion
            // on. Version 0 is a version negotiation packet itself.
            if (vc.version != 0 && length >= NGTCP2_MAX_UDP_PAYLOAD_SIZE) {
                send_version_negotiation(vc, from, from_length);
            }
            return;
        }
        accept_initial(from, from_length, data, length, now);
        return;
    }
    // A short header for an unknown ID: the peer believes in a connection this endpoint no longer
    // has.
    send_stateless_reset(vc.dcid, vc.dcidlen, length, from, from_length, now);
}

// Sends one packet that belongs to no connection, as a single segment (count 1, segment and total
// both the packet length). The send status is not looked at, so a refused reply is not tried again
// here.
void EndpointCore::send_reply(const sockaddr* to, socklen_t to_length, const std::uint8_t* packet,
                              std::size_t length) {
    const auto* from = reply_source_length_ == 0 ? nullptr : reinterpret_cast<const sockaddr*>(&reply_source_);
    io_->send(to, to_length, from, reply_source_length_, packet, length, 1, length);
}

void EndpointCore::accept_initial(const sockaddr* from, socklen_t from_length, const std::uint8_t* data,
                                  std::size_t length, ngtcp2_tstamp now) {
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data, length) != 0) return;
    // The gate decides before any connection or attempt is created. Retry and both refusals are
    // answered from the packet header alone, so they leave no connection behind.
    const auto admission = gate_->admit(hd, from, from_length, now);
    switch (admission.verdict) {
    case HandshakeGate::Verdict::Retry: send_retry(hd, from, from_length, now); return;
    case HandshakeGate::Verdict::Refuse:
        send_refusal(hd.version, hd.scid, hd.dcid, NGTCP2_CONNECTION_REFUSED, from, from_length);
        return;
    case HandshakeGate::Verdict::InvalidToken:
        send_refusal(hd.version, hd.scid, hd.dcid, NGTCP2_INVALID_TOKEN, from, from_length);
        return;
    case HandshakeGate::Verdict::Start: break;
    }
    if (server_->attempts) {
        queue_attempt(from, from_length, data, length, hd, admission, now);
        return;
    }
    // Only established connections waiting for accept are counted here, not handshakes still
    // running. on_established therefore checks the backlog again: with a backlog of 1, two
    // handshakes can start while the queue is empty, and the second to finish is refused.
    if (accept_queue_.size() >= server_->accept_backlog) return;
    auto conn = ConnectionCore::create_server(
        shared_from_this(), from, from_length,
        reply_source_length_ == 0 ? nullptr : reinterpret_cast<const sockaddr*>(&reply_source_), reply_source_length_,
        hd, admission.validated ? &admission.original_dcid : nullptr, *server_);
    if (!conn) return;
    // The connection joins the set and the gate before its first packet is processed.
    // on_established and on_destroyed both report its end to the gate, and on_destroyed ignores a
    // connection that is not in the set.
    connections_.insert(*conn);
    connection_count_.store(connections_.size(), std::memory_order_relaxed);
    gate_->started(conn->get(), from, from_length, admission.validated);
    (*conn)->on_packet(from, from_length, data, length, now);
    touch(*conn);
}

// Asks the client to prove its address by sending its Initial again with a token. The token ties
// the client's address to the new connection ID and to the ID it first chose, so nothing is stored
// here between the two Initials. If no token can be made, nothing is sent.
void EndpointCore::send_retry(const ngtcp2_pkt_hd& hd, const sockaddr* to, socklen_t to_length, ngtcp2_tstamp now) {
    ngtcp2_cid retry_scid;
    retry_scid.datalen = ConnectionCore::kCidLength;
    gnutls_rnd(GNUTLS_RND_NONCE, retry_scid.data, retry_scid.datalen);
    std::uint8_t token[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
    const std::size_t token_length = gate_->make_retry_token(token, to, to_length, retry_scid, hd.dcid, now);
    if (token_length == 0) return;
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    const auto n = ngtcp2_crypto_write_retry(packet, sizeof(packet), hd.version, &hd.scid, &retry_scid, &hd.dcid,
                                             token, token_length);
    if (n > 0) send_reply(to, to_length, packet, static_cast<std::size_t>(n));
}

// Writes a connection close straight from the client's header. The IDs trade places: the client's
// source ID becomes the destination of the reply, and the destination ID it chose becomes the
// source.
void EndpointCore::send_refusal(std::uint32_t version, const ngtcp2_cid& client_scid, const ngtcp2_cid& client_dcid,
                                std::uint64_t error, const sockaddr* to, socklen_t to_length) {
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    const auto n = ngtcp2_crypto_write_connection_close(packet, sizeof(packet), version, &client_scid, &client_dcid,
                                                        error, nullptr, 0);
    if (n > 0) send_reply(to, to_length, packet, static_cast<std::size_t>(n));
}

void EndpointCore::send_stateless_reset(const std::uint8_t* dcid, std::size_t dcid_length, std::size_t packet_length,
                                        const sockaddr* to, socklen_t to_length, ngtcp2_tstamp now) {
    // The reset must be shorter than what provoked it (so two endpoints cannot loop) and long
    // enough to look like a short-header packet.
    constexpr std::size_t kMinReset = 1 + NGTCP2_MIN_STATELESS_RESET_RANDLEN + NGTCP2_STATELESS_RESET_TOKENLEN;
    // A packet this short leaves no room for a reset that is both smaller than it and still valid,
    // and without an ID there is no token to derive.
    if (packet_length <= kMinReset || dcid_length == 0) return;
    if (now - reset_window_start_ >= 1'000'000'000ULL) {
        reset_window_start_ = now;
        resets_in_window_ = 0;
    }
    // The counter goes up before the comparison, so resets 1 to 100 of a window pass and number
    // 101 is dropped.
    if (++resets_in_window_ > kMaxResetsPerSecond) return;
    // For a 1200-byte packet the length is min(1199, 43) = 43, which leaves 43 - 1 - 16 = 26
    // random bytes. A 30-byte packet gives 29 and 12. Both stay inside the 64-byte buffers below.
    const std::size_t length = std::min<std::size_t>(packet_length - 1, 43);
    ngtcp2_cid cid;
    ngtcp2_cid_init(&cid, dcid, dcid_length);
    std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
    reset_token(cid, token);
    std::uint8_t random[64];
    const std::size_t random_length = length - 1 - NGTCP2_STATELESS_RESET_TOKENLEN;
    gnutls_rnd(GNUTLS_RND_NONCE, random, random_length);
    std::uint8_t packet[64];
    const auto n = ngtcp2_pkt_write_stateless_reset(packet, length, token, random, random_length);
    if (n > 0) send_reply(to, to_length, packet, static_cast<std::size_t>(n));
}

void EndpointCore::send_version_negotiation(const ngtcp2_version_cid& vc, const sockaddr* to, socklen_t to_length) {
    std::uint8_t packet[NGTCP2_MAX_UDP_PAYLOAD_SIZE];
    std::uint8_t unused = 0;
    // The header of a version negotiation packet has bits without meaning, which are filled with
    // random data.
    gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
    const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    const auto n = ngtcp2_pkt_write_version_negotiation(packet, sizeof(packet), unused, vc.scid, vc.scidlen, vc.dcid,
                                                        vc.dcidlen, versions, 1);
    if (n > 0) send_reply(to, to_length, packet, static_cast<std::size_t>(n));
}

// The same ID gives the same token for as long as the endpoint lives. That lets
// send_stateless_reset produce the token new_cid gave out earlier, after the connection itself is
// gone.
void EndpointCore::reset_token(const ngtcp2_cid& cid, std::uint8_t* token) const {
    ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(), reset_secret_.size(), &cid);
}

// Draws random IDs until one is not routed yet, then derives its reset token and routes it. The
// connection records the ID as well, so it knows which IDs lead to it.
void EndpointCore::new_cid(ngtcp2_cid& cid, std::uint8_t* token, std::size_t length,
                           const std::shared_ptr<ConnectionCore>& conn) {
    do {
        cid.datalen = length;
        gnutls_rnd(GNUTLS_RND_NONCE, cid.data, length);
    } while (by_cid_.contains(cid_key(cid.data, cid.datalen)));
    reset_token(cid, token);
    route_cid(cid.data, cid.datalen, conn);
    conn->registered_cids_push(cid.data, cid.datalen);
}

// The map holds a shared reference, so a routed ID keeps its connection alive until it is unrouted
// or the map is cleared. An existing entry for the same ID is replaced.
void EndpointCore::route_cid(const std::uint8_t* data, std::size_t length,
                             const std::shared_ptr<ConnectionCore>& conn) {
    by_cid_[cid_key(data, length)] = conn;
}

void EndpointCore::unroute_cid(const std::uint8_t* data, std::size_t length) { by_cid_.erase(cid_key(data, length)); }

// All blocked connections share one wait on the socket. A connection is listed once, and a call
// made while the wait is pending only adds to the list.
void EndpointCore::wait_writable(const std::shared_ptr<ConnectionCore>& conn) {
    if (std::find(write_blocked_.begin(), write_blocked_.end(), conn) == write_blocked_.end()) {
        write_blocked_.push_back(conn);
    }
    if (write_wait_pending_ || shut_down_) return;
    write_wait_pending_ = true;
    io_->async_wait_writable(
        boost::asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec) {
            // The flag and the list are reset before the callbacks, because on_writable may block
            // again and must be able to start a new wait.
            self->write_wait_pending_ = false;
            auto blocked = std::move(self->write_blocked_);
            self->write_blocked_.clear();
            if (ec) return;
            for (auto& c : blocked) c->on_writable();
        }));
}

// ---------------------------------------------------------------------------------------------
// Connections

void EndpointCore::start_connect(boost::asio::ip::udp::endpoint remote, ClientConfig config,
                                 WaiterPtr<Result<Connection>> waiter) {
    if (closing_ || shut_down_) {
        waiter->complete(fail(QuorviError::quic_connect("endpoint closed")));
        return;
    }
    if (remote.port() == 0 || remote.address().is_unspecified()) {
        waiter->complete(fail(QuorviError::quic_connect(fmt::format("unusable address {}:{}",
                                                                    remote.address().to_string(), remote.port()))));
        return;
    }
    // The address has to match the socket's family. On an IPv6 socket, IPv4 a.b.c.d becomes
    // ::ffff:a.b.c.d. On an IPv4 socket, only such a mapped address can be turned back, and other
    // IPv6 addresses fail.
    if (io_->is_ipv6() && remote.address().is_v4()) {
        remote = boost::asio::ip::udp::endpoint(
            boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, remote.address().to_v4()), remote.port());
    } else if (!io_->is_ipv6() && remote.address().is_v6()) {
        if (!remote.address().to_v6().is_v4_mapped()) {
            waiter->complete(fail(QuorviError::quic_connect("an IPv4 endpoint cannot reach an IPv6 address")));
            return;
        }
        remote = boost::asio::ip::udp::endpoint(
            boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, remote.address().to_v6()), remote.port());
    }
    auto conn = ConnectionCore::create_client(shared_from_this(), remote.data(),
                                              static_cast<socklen_t>(remote.size()), std::move(config));
    if (!conn) {
        const auto& e = conn.error();
        // TLS errors keep their kind so that the caller can tell them apart. Other errors are
        // reported as a connect failure with the same detail.
        waiter->complete(fail(e.kind() == QuorviError::Kind::Tls ? e : QuorviError::quic_connect(e.detail())));
        return;
    }
    // The waiter is attached before the first flush, so that a failure while sending the first
    // flight already has someone to report to.
    connections_.insert(*conn);
    connection_count_.store(connections_.size(), std::memory_order_relaxed);
    (*conn)->start_connect(std::move(waiter));
    (*conn)->flush();
}

void EndpointCore::start_accept(WaiterPtr<Result<Connection>> waiter) {
    if (!server_) {
        waiter->complete(fail(QuorviError::quic_connection("endpoint does not accept connections")));
        return;
    }
    if (closing_ || shut_down_) {
        waiter->complete(fail(QuorviError::quic_connection("endpoint closed")));
        return;
    }
    // A connection that ended before it was accepted is still handed out: its close
    // information tells the application what happened.
    if (!accept_queue_.empty()) {
        auto conn = std::move(accept_queue_.front());
        accept_queue_.pop_front();
        waiter->complete(Connection(conn->make_handle()));
        return;
    }
    // An acceptor is stored only when no connection is queued, and on_established queues a
    // connection only when no acceptor is pending. A connection and a live acceptor thus do not
    // sit waiting for each other.
    acceptors_.push_back(std::move(waiter));
}

void EndpointCore::on_established(const std::shared_ptr<ConnectionCore>& conn) {
    if (gate_) gate_->ended(conn.get());
    // Called from inside the QUIC library's callback: a refusal is sent from the strand later.
    auto refuse = [conn](std::string reason) {
        boost::asio::post(conn->strand(), [conn, reason = std::move(reason)] { conn->close(0, reason); });
    };
    if (closing_ || released_) {
        refuse("endpoint closed");
        return;
    }
    // Accepted through an attempt: its acceptor is waiting for exactly this connection.
    if (conn->complete_connect()) return;
    while (!acceptors_.empty()) {
        auto waiter = std::move(acceptors_.front());
        acceptors_.pop_front();
        // A cancelled acceptor is discarded without using up the connection, which goes to the
        // next one in line.
        if (!waiter->pending()) continue;
        waiter->complete(Connection(conn->make_handle()));
        return;
    }
    if (accept_queue_.size() >= server_->accept_backlog) {
        refuse("accept backlog full");
        return;
    }
    accept_queue_.push_back(conn);
}

// Ends the endpoint's hold on a connection and may finish the shutdown. An unknown pointer is
// ignored, which covers a second call and a call after abandon() emptied the set.
void EndpointCore::on_destroyed(ConnectionCore* conn) {
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [conn](const auto& c) { return c.get() == conn; });
    if (it == connections_.end()) return;
    auto keep = *it;  // `conn` must outlive this call
    if (gate_) gate_->ended(conn);
    keep->destroy();
    connections_.erase(it);
    // Once destroy() has released the QUIC state, the connection must not be flushed or woken, so
    // it leaves both work lists too.
    touched_.erase(std::remove(touched_.begin(), touched_.end(), keep), touched_.end());
    write_blocked_.erase(std::remove(write_blocked_.begin(), write_blocked_.end(), keep), write_blocked_.end());
    connection_count_.store(connections_.size(), std::memory_order_relaxed);
    if (connections_.empty()) complete_idle_waiters();
    maybe_shut_down();
}

// Records the IDs of an ended connection so that on_packet can answer for them until the given
// time. An empty close packet means late packets are absorbed without a reply.
void EndpointCore::remember_closed(std::span<const std::vector<std::uint8_t>> cids,
                                   std::span<const std::uint8_t> close_packet, ngtcp2_tstamp until) {
    if (shut_down_) return;
    closed_.remember(cids, close_packet, until, now_timestamp());
}

void EndpointCore::start_wait_idle(WaiterPtr<bool> waiter) {
    if (connections_.empty()) {
        waiter->complete(true);
        return;
    }
    idle_waiters_.push_back(std::move(waiter));
}

void EndpointCore::complete_idle_waiters() {
    // The list is moved out first, so a waiter added during completion does not disturb the loop.
    auto waiters = std::move(idle_waiters_);
    idle_waiters_.clear();
    for (auto& w : waiters) w->complete(true);
}

// Ends everything, including connections the application still uses. closing_ is set first, so
// nothing new gets in while the rest is taken down. Queued connections need no separate step, as
// they are in connections_ as well.
void EndpointCore::close(std::uint64_t code, std::string reason) {
    closing_ = true;
    for (auto& a : acceptors_) a->complete(fail(QuorviError::quic_connection("endpoint closed")));
    acceptors_.clear();
    accept_queue_.clear();
    refuse_all_attempts();
    // Closing a connection may destroy it at once (and take it out of the set).
    std::vector<std::shared_ptr<ConnectionCore>> conns(connections_.begin(), connections_.end());
    for (auto& c : conns) c->close(code, reason);
    maybe_shut_down();
}

// Runs when the application lets go of the endpoint. Unlike close(), it leaves accepted and
// dialled connections running, and the last of them to be destroyed triggers the shutdown through
// on_destroyed.
void EndpointCore::release() {
    released_ = true;
    for (auto& a : acceptors_) a->complete(fail(QuorviError::quic_connection("endpoint closed")));
    acceptors_.clear();
    refuse_all_attempts();
    // Connections nobody accepted can never be used, nor can handshakes still in progress.
    auto queued = std::move(accept_queue_);
    accept_queue_.clear();
    // Only incoming connections are registered with the gate, so an outgoing handshake is not
    // closed here. on_established removes a connection from the gate before queueing it, so none
    // is listed twice. They are collected first because closing one may change connections_.
    if (gate_) {
        for (const auto& c : connections_) {
            if (gate_->in_progress(c.get())) queued.push_back(c);
        }
    }
    for (auto& c : queued) c->close(0, "");
    maybe_shut_down();
}

// ---------------------------------------------------------------------------------------------
// Attempts

AttemptHandle::~AttemptHandle() {
    // Dropping the handle without a decision refuses the client. After an accept or an expiry, the
    // attempt already has its end recorded and refuse_attempt does nothing.
    boost::asio::post(core->endpoint->strand(), [core = core] { core->endpoint->refuse_attempt(core); });
}

// Keeps a copy of the client's Initial instead of creating a connection, so an undecided client
// costs little. The bytes must be copied because they belong to the receive buffer. accept_attempt
// later feeds them in as if they had just arrived.
void EndpointCore::queue_attempt(const sockaddr* from, socklen_t from_length, const std::uint8_t* data,
                                 std::size_t length, const ngtcp2_pkt_hd& hd,
                                 const HandshakeGate::Admission& admission, ngtcp2_tstamp now) {
    auto key = cid_key(hd.dcid.data, hd.dcid.datalen);
    if (attempt_by_dcid_.contains(key)) return;  // the client sent its Initial again
    // The limit covers attempts not yet handed to the application. The length check protects the
    // copies into fixed-size address storage below.
    if (queued_attempts_ >= server_->attempts->max_queued ||
        from_length > static_cast<socklen_t>(sizeof(sockaddr_storage))) {
        // A validated client learns at once; an unvalidated one may be a spoofed source, which
        // gets nothing (the genuine client sends its Initial again).
        if (admission.validated) {
            send_refusal(hd.version, hd.scid, hd.dcid, NGTCP2_CONNECTION_REFUSED, from, from_length);
        }
        return;
    }
    auto a = std::make_shared<AttemptCore>();
    a->endpoint = shared_from_this();
    a->initial.assign(data, data + length);
    std::memcpy(&a->remote, from, static_cast<std::size_t>(from_length));
    a->remote_length = from_length;
    std::memcpy(a->remote_endpoint.data(), from, static_cast<std::size_t>(from_length));
    a->remote_endpoint.resize(static_cast<std::size_t>(from_length));
    a->local = reply_source_;
    a->local_length = reply_source_length_;
    a->version = hd.version;
    a->dcid = hd.dcid;
    a->scid = hd.scid;
    a->validated = admission.validated;
    a->original_dcid = admission.original_dcid;
    a->deadline = now + static_cast<ngtcp2_duration>(std::chrono::nanoseconds(server_->attempts->decide_within).count());
    gate_->started(a.get(), from, from_length, admission.validated);
    // The map holds a plain pointer, and attempts_ owns the object. Entries must leave both
    // together, as they do in end_attempt.
    attempt_by_dcid_.emplace(std::move(key), a.get());
    attempts_.push_back(std::move(a));
    ++queued_attempts_;
    serve_attempt_acceptors();
    arm_attempt_timer();
}

void EndpointCore::start_accept_attempt(WaiterPtr<Result<Attempt>> waiter) {
    if (!yields_attempts()) {
        waiter->complete(fail(QuorviError::quic_connection("endpoint does not yield attempts")));
        return;
    }
    if (closing_ || released_ || shut_down_) {
        waiter->complete(fail(QuorviError::quic_connection("endpoint closed")));
        return;
    }
    attempt_acceptors_.push_back(std::move(waiter));
    serve_attempt_acceptors();
}

// Pairs waiting acceptors with the oldest attempts not yet handed out. A positive queued_attempts_
// guarantees that the search finds one, and it can go on from the last match since everything
// before it is handed out. Attempts stay in attempts_ afterwards, so their deadline still applies.
void EndpointCore::serve_attempt_acceptors() {
    auto next = attempts_.begin();
    while (queued_attempts_ > 0 && !attempt_acceptors_.empty()) {
        auto waiter = std::move(attempt_acceptors_.front());
        attempt_acceptors_.pop_front();
        if (!waiter->pending()) continue;
        next = std::find_if(next, attempts_.end(), [](const auto& a) { return !a->handed_out; });
        (*next)->handed_out = true;
        --queued_attempts_;
        waiter->complete(Attempt(std::make_shared<AttemptHandle>(*next)));
    }
}

// A non-empty ended text is what marks an attempt as decided, so the reason must not be empty.
// Only the first call has an effect, which keeps the queue count and the gate from being adjusted
// twice.
void EndpointCore::end_attempt(const std::shared_ptr<AttemptCore>& a, std::string why) {
    if (!a->ended.empty()) return;
    a->ended = std::move(why);
    if (!a->handed_out) --queued_attempts_;
    gate_->ended(a.get());
    attempt_by_dcid_.erase(cid_key(a->dcid.data, a->dcid.datalen));
    if (auto it = std::find(attempts_.begin(), attempts_.end(), a); it != attempts_.end()) attempts_.erase(it);
}

void EndpointCore::accept_attempt(const std::shared_ptr<AttemptCore>& a, WaiterPtr<Result<Connection>> waiter) {
    if (!a->ended.empty()) {
        waiter->complete(fail(QuorviError::quic_connection(a->ended)));
        return;
    }
    if (!waiter->pending()) {  // cancelled before it got here
        refuse_attempt(a);
        return;
    }
    // Ending the attempt first releases its place at the gate, which the connection takes over
    // below under its own pointer. It also turns the later refusal from the handle's destructor
    // into a no-op.
    end_attempt(a, "attempt already decided");
    const auto initial = std::move(a->initial);
    a->initial = {};
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, initial.data(), initial.size()) != 0) {
        waiter->complete(fail(QuorviError::quic_connection("the client's Initial cannot be read again")));
        return;
    }
    const auto* from = reinterpret_cast<const sockaddr*>(&a->remote);
    auto conn = ConnectionCore::create_server(
        shared_from_this(), from, a->remote_length,
        a->local_length == 0 ? nullptr : reinterpret_cast<const sockaddr*>(&a->local), a->local_length, hd,
        a->validated ? &a->original_dcid : nullptr, *server_);
    if (!conn) {
        waiter->complete(fail(conn.error()));
        return;
    }
    // The waiter is attached before the stored Initial is processed, because on_established hands
    // the connection to it through complete_connect(). The Initial is given the current time, as
    // the decision may come long after it arrived.
    connections_.insert(*conn);
    connection_count_.store(connections_.size(), std::memory_order_relaxed);
    gate_->started(conn->get(), from, a->remote_length, a->validated);
    (*conn)->start_connect(std::move(waiter));
    (*conn)->on_packet(from, a->remote_length, initial.data(), initial.size(), now_timestamp());
    (*conn)->flush();
}

void EndpointCore::refuse_attempt(const std::shared_ptr<AttemptCore>& a) {
    if (!a->ended.empty()) return;
    if (!shut_down_) {
        // Answered from the address its Initial went to, whichever datagram is in hand.
        const auto in_hand = reply_source_;
        const auto in_hand_length = reply_source_length_;
        reply_source_ = a->local;
        reply_source_length_ = a->local_length;
        send_refusal(a->version, a->scid, a->dcid, NGTCP2_CONNECTION_REFUSED, reinterpret_cast<const sockaddr*>(&a->remote),
                     a->remote_length);
        reply_source_ = in_hand;
        reply_source_length_ = in_hand_length;
    }
    end_attempt(a, "attempt already decided");
}

// Moves the list out so that end_attempt cannot change it during the loop. Attempts already handed
// out are refused too. The reason is overwritten afterwards, so a late accept reports the closed
// endpoint and not an earlier decision.
void EndpointCore::refuse_all_attempts() {
    for (auto& w : attempt_acceptors_) w->complete(fail(QuorviError::quic_connection("endpoint closed")));
    attempt_acceptors_.clear();
    auto attempts = std::move(attempts_);
    attempts_.clear();
    for (auto& a : attempts) {
        refuse_attempt(a);
        a->ended = "endpoint closed";
    }
    attempt_timer_.cancel();
    attempt_timer_expiry_ = UINT64_MAX;
}

// One timer serves the oldest attempt. It is not moved when that attempt is decided early: it then
// fires, finds nothing due, and expire_attempts sets it for the next one.
void EndpointCore::arm_attempt_timer() {
    if (attempts_.empty()) {
        if (attempt_timer_expiry_ != UINT64_MAX) attempt_timer_.cancel();
        attempt_timer_expiry_ = UINT64_MAX;
        return;
    }
    const auto due = attempts_.front()->deadline;
    if (due == attempt_timer_expiry_) return;
    attempt_timer_expiry_ = due;
    attempt_timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
    attempt_timer_.async_wait([weak = weak_from_this(), due](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        // A handler that was already queued when the timer was set again arrives without an error,
        // so the deadline it was started for is compared with the current one. The weak pointer
        // keeps the timer from prolonging the endpoint's life.
        if (!self || self->attempt_timer_expiry_ != due) return;
        self->attempt_timer_expiry_ = UINT64_MAX;
        self->expire_attempts();
    });
}

void EndpointCore::expire_attempts() {
    const auto now = now_timestamp();
    // Attempts are kept in arrival order and all get the same time to be decided.
    while (!attempts_.empty() && attempts_.front()->deadline <= now) {
        // This copy is needed: end_attempt takes a reference and erases the list entry, which
        // would leave a reference to front() dangling.
        auto a = attempts_.front();
        end_attempt(a, "attempt expired");
    }
    arm_attempt_timer();
}

// Takes effect once, when intake has stopped and no connection is left. Setting shut_down_ makes
// the receive loop drop its guard, and that runs abandon() for the remaining cleanup.
void EndpointCore::maybe_shut_down() {
    if (shut_down_ || !(closing_ || released_) || !connections_.empty()) return;
    shut_down_ = true;
    io_->close();
    by_cid_.clear();
    closed_.clear();
    complete_idle_waiters();
}

}  // namespace quorvi::quic::detail
