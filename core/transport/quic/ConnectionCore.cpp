/*
 * Runs one QUIC connection over ngtcp2 and GnuTLS, from handshake to close, for client and server.
 * Packets enter through on_packet(), where ngtcp2 calls back into the on_... methods; those change
 * stream state, complete waiters and ask for a flush. flush() turns queued stream data into packet
 * batches and arms the timer, which leads back to flush(). Application calls arrive at the
 * start_... methods, which answer at once or park a waiter. The work belongs on the strand;
 * info_mutex_ and tls_mutex_ guard what other threads may read. An ending connection passes
 * through terminate() and later finish_termination().
 */
#include "core/transport/quic/ConnectionCore.hpp"

#include <algorithm>
#include <cstring>
#include <cstdio>

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/transport/quic/EndpointCore.hpp"

namespace quorvi::quic::detail {

namespace {

// Stream buffer blocks kept for reuse per connection (4 MiB); beyond that, blocks come and go
// with the allocator, one per 64 KiB of stream data.
constexpr std::size_t kPooledBlocks = 64;

// Unsent bytes a stream may queue beyond the flow-control credit its peer has granted. Keeps a
// stream whose reader has stalled from filling the connection's send window, which the other
// streams share.
constexpr std::uint64_t kStreamSlack = 256 * 1024;

// ngtcp2 gets the raw ConnectionCore pointer as user_data, so the callbacks hold no reference of
// their own. The methods that call into the engine take one with shared_from_this() where the
// connection may end underneath them.
ConnectionCore* core_of(void* user_data) { return static_cast<ConnectionCore*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnectionCore*>(ref->user_data)->native(); }

void rand_cb(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_NONCE, dest, length);
}

int recv_crypto_data_cb(ngtcp2_conn*, ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                        std::size_t length, void* user_data) {
    return core_of(user_data)->on_recv_crypto_data(level, offset, data, length);
}

int handshake_completed_cb(ngtcp2_conn*, void* user_data) { return core_of(user_data)->on_handshake_completed(); }

int recv_stream_data_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                        std::size_t length, void* user_data, void*) {
    return core_of(user_data)->on_recv_stream_data(flags, id, data, length);
}

int acked_stream_data_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length, void* user_data,
                         void*) {
    return core_of(user_data)->on_acked_stream_data(id, offset, length);
}

int stream_open_cb(ngtcp2_conn*, std::int64_t id, void* user_data) { return core_of(user_data)->on_stream_open(id); }

int stream_close_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user_data, void*) {
    return core_of(user_data)->on_stream_close(flags, id, code);
}

// The stream ID is dropped: serve_window_waiters() goes through the waiting writers anyway and
// works out their room afresh.
int extend_max_stream_data_cb(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user_data, void*) {
    core_of(user_data)->on_extend_max_stream_data();
    return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* user_data, void*) {
    return core_of(user_data)->on_stream_reset(id, code);
}

int extend_bidi_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
    return core_of(user_data)->on_extend_max_local_streams(true);
}

int extend_uni_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
    return core_of(user_data)->on_extend_max_local_streams(false);
}

int new_connection_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user_data) {
    return core_of(user_data)->on_new_connection_id(cid, token, length);
}

int remove_connection_id_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
    return core_of(user_data)->on_remove_connection_id(cid);
}

int stateless_reset_cb(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    core_of(user_data)->on_stateless_reset();
    return 0;
}

void qlog_cb(void* user_data, std::uint32_t, const void* data, std::size_t length) {
    core_of(user_data)->on_qlog(data, length);
}

// GnuTLS passes just the session. Its pointer is the ngtcp2_crypto_conn_ref set up at creation, so
// the way back to the connection leads through ref->user_data. A non-zero result makes the TLS
// handshake fail.
int verify_cb(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    return static_cast<ConnectionCore*>(ref->user_data)->on_verify_peer();
}

// The two roles differ in how the first Initial is handled: a client starts the handshake itself
// and must be ready for a Retry, while a server waits for the client's Initial. Packet protection
// goes to ngtcp2's GnuTLS helpers; what concerns streams, connection IDs and the end of the
// handshake goes to ConnectionCore.
ngtcp2_callbacks make_callbacks(bool server) {
    ngtcp2_callbacks cb{};
    if (server) {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    } else {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    }
    cb.recv_crypto_data = recv_crypto_data_cb;
    cb.handshake_completed = handshake_completed_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.recv_stream_data = recv_stream_data_cb;
    cb.acked_stream_data_offset = acked_stream_data_cb;
    cb.stream_open = stream_open_cb;
    cb.stream_close = stream_close_cb;
    cb.recv_stateless_reset = stateless_reset_cb;
    cb.extend_max_local_streams_bidi = extend_bidi_cb;
    cb.extend_max_local_streams_uni = extend_uni_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id = new_connection_id_cb;
    cb.remove_connection_id = remove_connection_id_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.stream_reset = stream_reset_cb;
    cb.extend_max_stream_data = extend_max_stream_data_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    return cb;
}

// Built on first use and shared between connections, which works because the tables hold function
// pointers alone; what belongs to one connection reaches the callbacks as user_data.
const ngtcp2_callbacks& callbacks(bool server) {
    static const ngtcp2_callbacks client = make_callbacks(false);
    static const ngtcp2_callbacks srv = make_callbacks(true);
    return server ? srv : client;
}

// Gives a default endpoint for a null or oversized address instead of copying past the endpoint's
// storage. stats() takes that default value to mean that the address is not known yet.
boost::asio::ip::udp::endpoint to_endpoint(const sockaddr* sa, socklen_t length) {
    boost::asio::ip::udp::endpoint ep;
    if (sa != nullptr && length <= static_cast<socklen_t>(ep.capacity())) {
        std::memcpy(ep.data(), sa, static_cast<std::size_t>(length));
        ep.resize(static_cast<std::size_t>(length));
    }
    return ep;
}

std::string alert_text(std::uint8_t alert) {
    // GnuTLS returns null for an alert number it has no name for; the number then stands alone in
    // the text.
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    return name != nullptr ? fmt::format("TLS alert {} ({})", alert, name) : fmt::format("TLS alert {}", alert);
}

}  // namespace

// Turns the recorded cause into the text that connection_error() puts into its errors. A local
// transport failure is returned as it is, because handle_liberr() has already written the whole
// sentence into the reason.
std::string describe_close(const CloseInfo& info) {
    const std::string reason = info.reason.empty() ? std::string() : fmt::format(": {}", info.reason);
    switch (info.cause) {
    case CloseCause::LocalApplication: return fmt::format("closed locally with code {}{}", info.code, reason);
    case CloseCause::PeerApplication: return fmt::format("closed by peer with code {}{}", info.code, reason);
    case CloseCause::LocalTransport: return info.reason;
    case CloseCause::PeerTransport:
        // Transport codes 0x100 to 0x1ff carry a TLS alert in the low byte: 0x128 masks to 0x100
        // and gives alert 0x28, that is 40. A code such as 0xa fails the test and is printed as a
        // plain transport error.
        if ((info.code & ~std::uint64_t{0xff}) == 0x100) {
            return fmt::format("closed by peer: {}{}", alert_text(static_cast<std::uint8_t>(info.code & 0xff)),
                               reason);
        }
        return fmt::format("closed by peer with transport error 0x{:x}{}", info.code, reason);
    case CloseCause::IdleTimeout: return "timed out: nothing heard from the peer within the idle timeout";
    case CloseCause::HandshakeTimeout: return "handshake timed out";
    case CloseCause::StatelessReset: return "reset by peer (stateless reset)";
    }
    return info.reason;
}

// The last handle may be dropped on any thread, so the close is posted to the strand. The lambda
// copies the shared pointer, which keeps the core alive until it has run. On a connection that is
// already ending, close() returns at once.
ConnectionHandle::~ConnectionHandle() {
    boost::asio::post(core->strand(), [core = core] { core->close(0, ""); });
}

ConnectionCore::ConnectionCore(std::shared_ptr<EndpointCore> endpoint, bool server, TransportSettings settings)
    : endpoint_(std::move(endpoint)),
      strand_(endpoint_->strand()),
      server_(server),
      settings_(settings),
      pool_(kPooledBlocks),
      timer_(strand_) {}

// destroy() and abandon() delete the engine and set conn_ to null, so this frees it just when
// neither has run.
ConnectionCore::~ConnectionCore() {
    if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

// Fills in both ends of the path. The server passes the address the Initial was sent to, so that
// its answers leave from the address the client knows; without one, or with one too long for the
// storage, the socket's own address is used. A remote address that does not fit is an error, since
// there is nothing to fall back on.
Result<void> ConnectionCore::init_paths(const sockaddr* remote, socklen_t remote_length, const sockaddr* local,
                                        socklen_t local_length) {
    auto& socket = endpoint_->packet_io();
    if (local != nullptr && local_length > 0 && local_length <= static_cast<socklen_t>(sizeof(local_addr_))) {
        std::memcpy(&local_addr_, local, static_cast<std::size_t>(local_length));
        local_addr_length_ = local_length;
    } else {
        std::memcpy(&local_addr_, socket.local_sockaddr(), static_cast<std::size_t>(socket.local_sockaddr_length()));
        local_addr_length_ = socket.local_sockaddr_length();
    }
    if (remote_length > static_cast<socklen_t>(sizeof(remote_addr_))) {
        return fail(QuorviError::quic_connect("remote address too long"));
    }
    std::memcpy(&remote_addr_, remote, static_cast<std::size_t>(remote_length));
    remote_addr_length_ = remote_length;
    return ok();
}

PacketIo::SendStatus ConnectionCore::send_from_local(const sockaddr* to, socklen_t to_length, const std::uint8_t* data,
                                                     std::size_t segment, std::size_t count, std::size_t total) {
    return endpoint_->packet_io().send(to, to_length, reinterpret_cast<const sockaddr*>(&local_addr_),
                                       local_addr_length_, data, segment, count, total);
}

// Translates our settings into the engine's terms, where durations are nanoseconds: an initial_rtt
// of 100000 microseconds is multiplied by 1000 and becomes 100 ms. Starting from ngtcp2's defaults
// matters, as the fields not named here keep them.
void ConnectionCore::fill_settings(ngtcp2_settings& s, ngtcp2_tstamp now) const {
    ngtcp2_settings_default(&s);
    s.initial_ts = now;
    switch (settings_.congestion_control) {
    case CongestionControl::Reno: s.cc_algo = NGTCP2_CC_ALGO_RENO; break;
    case CongestionControl::Cubic: s.cc_algo = NGTCP2_CC_ALGO_CUBIC; break;
    case CongestionControl::Bbr: s.cc_algo = NGTCP2_CC_ALGO_BBR; break;
    }
    s.initial_rtt = static_cast<ngtcp2_duration>(settings_.initial_rtt.count()) * NGTCP2_MICROSECONDS;
    s.max_tx_udp_payload_size = settings_.max_udp_payload_size;
    // ngtcp2 0.12.1 asserts when a connection that migrated returns to its earlier path while
    // validating the new one with no_pmtud set: it restarts path MTU discovery there without
    // looking at the setting. So discovery stays on in the engine, and without path MTU discovery
    // its ceiling is our payload size, which leaves it nothing to probe at 1200 bytes (its
    // smallest probe is larger).
    s.no_pmtud = 0;
    // Fixed flow-control windows: no auto-tuning.
    s.max_window = 0;
    s.max_stream_window = 0;
    // Zero or less means no limit, which ngtcp2 expresses as UINT64_MAX; passing 0 through would
    // make the handshake expire at once.
    s.handshake_timeout = settings_.handshake_timeout.count() > 0
                              ? static_cast<ngtcp2_duration>(settings_.handshake_timeout.count()) * NGTCP2_MILLISECONDS
                              : UINT64_MAX;
    // The count of lost packets is read out of the qlog text, so the log is switched on just when
    // that count is wanted.
    if (settings_.count_lost_packets) s.qlog.write = qlog_cb;
}

// What we grant the peer at the start: data windows for a stream and for the connection, and the
// number of streams it may open. The engine does not renew these on its own. credit() and
// discard_received() give back data windows as data is consumed or dropped, and retire() gives
// back streams, so a path that forgets them stalls the peer.
void ConnectionCore::fill_params(ngtcp2_transport_params& p) const {
    ngtcp2_transport_params_default(&p);
    p.initial_max_stream_data_bidi_local = settings_.stream_receive_window;
    p.initial_max_stream_data_bidi_remote = settings_.stream_receive_window;
    p.initial_max_stream_data_uni = settings_.stream_receive_window;
    p.initial_max_data = settings_.connection_receive_window;
    p.initial_max_streams_bidi = settings_.max_concurrent_bidi_streams;
    p.initial_max_streams_uni = settings_.max_concurrent_uni_streams;
    p.max_idle_timeout = static_cast<ngtcp2_duration>(settings_.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    // A fixed packet size holds both ways only if the peer is told.
    if (!settings_.path_mtu_discovery) p.max_udp_payload_size = settings_.max_udp_payload_size;
}

// The order matters. Paths and TLS come first, because a failure there leaves nothing registered
// with the endpoint and the object can simply go. Once new_cid() has run, a failure must pass
// through destroy(), which removes the routes listed in cids_ and frees the engine if there is
// one.
Result<std::shared_ptr<ConnectionCore>> ConnectionCore::create_client(std::shared_ptr<EndpointCore> endpoint,
                                                                      const sockaddr* remote, socklen_t remote_length,
                                                                      ClientConfig config) {
    std::shared_ptr<ConnectionCore> c(new ConnectionCore(std::move(endpoint), false, config.transport));
    if (auto r = c->init_paths(remote, remote_length); !r) return fail(r.error());
    c->verifier_ = std::move(config.verify_server);
    c->client_credentials_ = config.client_credentials;
    c->offered_alpn_ = config.alpn;
    c->conn_ref_ = ngtcp2_crypto_conn_ref{get_conn, c.get()};
    if (auto r = TlsSession::init_client(c->tls_, config, &c->conn_ref_, verify_cb); !r) return fail(r.error());

    // The client picks a random destination ID for its first Initial. Both sides derive the
    // Initial keys from it, and the server soon replaces it with an ID of its own choice.
    ngtcp2_cid dcid{};
    dcid.datalen = kCidLength;
    gnutls_rnd(GNUTLS_RND_NONCE, dcid.data, dcid.datalen);
    ngtcp2_cid scid{};
    std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
    c->endpoint_->new_cid(scid, token, kCidLength, c);

    const auto now = now_timestamp();
    ngtcp2_settings settings;
    c->fill_settings(settings, now);
    ngtcp2_transport_params params;
    c->fill_params(params);
    ngtcp2_path path{{reinterpret_cast<sockaddr*>(&c->local_addr_), c->local_addr_length_},
                     {reinterpret_cast<sockaddr*>(&c->remote_addr_), c->remote_addr_length_},
                     nullptr};
    // The engine is written to conn_ and gets the connection itself as user_data. On failure conn_
    // is set back to null, so that destroy() does not delete an engine that was never made.
    if (int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks(false),
                                        &settings, &params, nullptr, c.get());
        rv != 0) {
        c->conn_ = nullptr;
        c->destroy();
        return fail(QuorviError::quic_connect(fmt::format("creating the connection failed: {}", ngtcp2_strerror(rv))));
    }
    if (auto r = c->finish_init(now); !r) {
        c->destroy();
        return fail(r.error());
    }
    return c;
}

// Follows the order of create_client() with the IDs reversed: the client's source ID becomes our
// destination, and we issue a fresh source ID. `original_dcid` is non-null when the client came
// back after a Retry, and then holds the destination ID of its very first Initial.
Result<std::shared_ptr<ConnectionCore>> ConnectionCore::create_server(std::shared_ptr<EndpointCore> endpoint,
                                                                      const sockaddr* remote, socklen_t remote_length,
                                                                      const sockaddr* local, socklen_t local_length,
                                                                      const ngtcp2_pkt_hd& hd,
                                                                      const ngtcp2_cid* original_dcid,
                                                                      const ServerConfig& config) {
    std::shared_ptr<ConnectionCore> c(new ConnectionCore(std::move(endpoint), true, config.transport));
    if (auto r = c->init_paths(remote, remote_length, local, local_length); !r) return fail(r.error());
    c->verifier_ = config.verify_client;
    c->offered_alpn_ = config.alpn;
    c->conn_ref_ = ngtcp2_crypto_conn_ref{get_conn, c.get()};
    if (auto r = TlsSession::init_server(c->tls_, config, &c->conn_ref_, verify_cb); !r) return fail(r.error());

    ngtcp2_cid scid{};
    std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
    c->endpoint_->new_cid(scid, token, kCidLength, c);
    // The client keeps sending to the ID it chose until it has seen ours, so that one must lead
    // here too. Listing it in cids_ lets destroy() remove the route and lets late packets to it be
    // answered after a close.
    c->endpoint_->route_cid(hd.dcid.data, hd.dcid.datalen, c);
    c->cids_.emplace_back(hd.dcid.data, hd.dcid.data + hd.dcid.datalen);

    const auto now = now_timestamp();
    ngtcp2_settings settings;
    c->fill_settings(settings, now);
    // The client compares this ID with the destination of its first Initial and gives up the
    // handshake when they differ. Without a Retry the header at hand still has it; after one the
    // header has the Retry's ID, so the first one must come from `original_dcid`.
    settings.qlog.odcid = original_dcid != nullptr ? *original_dcid : hd.dcid;
    ngtcp2_transport_params params;
    c->fill_params(params);
    params.original_dcid = settings.qlog.odcid;
    if (original_dcid != nullptr) {
        // The client came back after a Retry: its Initial went to the Retry's connection ID and
        // carries the token that proved its address.
        params.retry_scid = hd.dcid;
        params.retry_scid_present = 1;
        settings.token = hd.token;
    }
    // Only a server may send a reset token among its transport parameters; this one belongs to the
    // source ID made above. create_client() receives a token too but leaves it out of its
    // parameters.
    params.stateless_reset_token_present = 1;
    std::memcpy(params.stateless_reset_token, token, sizeof(token));
    ngtcp2_path path{{reinterpret_cast<sockaddr*>(&c->local_addr_), c->local_addr_length_},
                     {reinterpret_cast<sockaddr*>(&c->remote_addr_), c->remote_addr_length_},
                     nullptr};
    if (int rv = ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version, &callbacks(true), &settings,
                                        &params, nullptr, c.get());
        rv != 0) {
        c->conn_ = nullptr;
        c->destroy();
        return fail(QuorviError::quic_connection(fmt::format("accepting the connection failed: {}", ngtcp2_strerror(rv))));
    }
    if (auto r = c->finish_init(now); !r) {
        c->destroy();
        return fail(r.error());
    }
    return c;
}

// Last step of both factories, run once conn_ exists. The send buffer holds one full batch: a
// payload of 1200 bytes and 64 segments give 76800 bytes. flush() can therefore offer the engine
// space for a whole packet at each position within a batch.
Result<void> ConnectionCore::finish_init(ngtcp2_tstamp) {
    ngtcp2_conn_set_tls_native_handle(conn_, tls_.native());
    if (settings_.keep_alive_interval.count() > 0) {
        ngtcp2_conn_set_keep_alive_timeout(
            conn_, static_cast<ngtcp2_duration>(settings_.keep_alive_interval.count()) * NGTCP2_MILLISECONDS);
    }
    const std::size_t payload = settings_.max_udp_payload_size;
    tx_buffer_.resize(payload * endpoint_->packet_io().max_segments(payload));
    return ok();
}

// handle_ is weak because the handle owns the core: a strong pointer back would form a cycle, and
// the handle's destructor, which closes the connection, would never run. While a handle lives,
// repeated calls return that same one.
std::shared_ptr<ConnectionHandle> ConnectionCore::make_handle() {
    if (auto h = handle_.lock()) return h;
    auto h = std::make_shared<ConnectionHandle>(shared_from_this());
    handle_ = h;
    return h;
}

// ---------------------------------------------------------------------------------------------
// Packet input and output

void ConnectionCore::on_packet(const sockaddr* remote, socklen_t remote_length, const std::uint8_t* data,
                               std::size_t length, ngtcp2_tstamp now) {
    // Takes one datagram from the endpoint. The engine calls back into this object before
    // ngtcp2_conn_read_pkt() returns, so streams and waiters may change during that call. Apart
    // from repeating a close, nothing is sent here; acknowledgements leave with the next flush().
    if (conn_ == nullptr) return;
    ++packets_received_;
    bytes_received_ += length;
    switch (state_) {
    case State::Closing:
        // Answer a peer that keeps sending with our CONNECTION_CLOSE, less and less often.
        ++packets_since_close_;
        // A count with a single bit set is a power of two: packets 1, 2, 4 and 8 are answered, 3,
        // 5, 6 and 7 are not. The reply goes to the address this packet came from, which need not
        // be the one the close first went to.
        if (!close_packet_.empty() && (packets_since_close_ & (packets_since_close_ - 1)) == 0) {
            send_from_local(remote, remote_length, close_packet_.data(), close_packet_.size(), 1, close_packet_.size());
        }
        return;
    case State::Draining:
    case State::Closed: return;
    default: break;
    }
    ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local_addr_), local_addr_length_},
                     {const_cast<sockaddr*>(remote), remote_length},
                     nullptr};
    ngtcp2_pkt_info pi{};
    // Handling an error can make the endpoint let go of the connection; this reference keeps the
    // object until the method returns.
    auto self = shared_from_this();
    if (int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, data, length, now); rv != 0) handle_liberr(rv, now);
}

// Requests made before the posted flush runs collapse into one. None is posted during a flush,
// because the running loop picks up new work or ends by arming the timer. If flush() is called
// directly in between, it clears the flag and the posted handler then does nothing.
void ConnectionCore::schedule_flush() {
    if (flush_scheduled_ || in_flush_) return;
    flush_scheduled_ = true;
    boost::asio::post(strand_, [self = shared_from_this()] {
        if (self->flush_scheduled_) self->flush();
    });
}

// Keeps a stream in ready_ at most once, with in_ready as the marker, so code that takes a stream
// off the queue must clear that flag or the stream is never queued again. A stream blocked by flow
// control stays out until flush() lifts its mark.
void ConnectionCore::make_ready(const std::shared_ptr<StreamCore>& stream) {
    if (stream->in_ready || stream->blocked || !stream->wants_to_send()) return;
    stream->in_ready = true;
    ready_.push_back(stream);
}

// Returns false when the socket is full. The batch then stays in tx_buffer_ as the pending send,
// and the endpoint is asked to report when the socket can be written. Another failure is treated
// as sent: to QUIC it looks like packet loss, which the engine detects and repairs.
bool ConnectionCore::send_packets(const std::uint8_t* data, std::size_t segment, std::size_t count,
                                  std::size_t total, const ngtcp2_addr& remote) {
    const auto status = send_from_local(remote.addr, remote.addrlen, data, segment, count, total);
    if (status != PacketIo::SendStatus::WouldBlock) return true;
    PendingSend pending;
    pending.segment = segment;
    pending.count = count;
    pending.total = total;
    std::memcpy(&pending.to, remote.addr, static_cast<std::size_t>(remote.addrlen));
    pending.to_length = remote.addrlen;
    // The retry in on_writable() reads from the start of tx_buffer_, so a batch lying elsewhere
    // has to move there.
    if (data != tx_buffer_.data()) std::memmove(tx_buffer_.data(), data, total);
    pending_send_ = pending;
    endpoint_->wait_writable(shared_from_this());
    return false;
}

// Sends the waiting batch and then goes on with flush(). The record is copied and cleared first,
// because flush() returns at once while it is set; if the socket is still full, it is put back.
// When the connection began to close in the meantime, enter_closing() has dropped the batch and
// there is nothing to do.
void ConnectionCore::on_writable() {
    if (!pending_send_ || conn_ == nullptr) return;
    const auto p = *pending_send_;
    pending_send_.reset();
    const auto status = send_from_local(reinterpret_cast<const sockaddr*>(&p.to), p.to_length, tx_buffer_.data(),
                                        p.segment, p.count, p.total);
    if (status == PacketIo::SendStatus::WouldBlock) {
        pending_send_ = p;
        endpoint_->wait_writable(shared_from_this());
        return;
    }
    flush();
}

// Lets the engine fill packets from the ready streams, gathers packets of equal size for one
// address into a batch and hands each batch to the socket. The loop ends when the engine has
// nothing it may send, when the socket is full or when this round's allowance of packets is used
// up.
void ConnectionCore::flush() {
    flush_scheduled_ = false;
    if (conn_ == nullptr || state_ == State::Closing || state_ == State::Draining || state_ == State::Closed) return;
    // The pending batch still occupies tx_buffer_, where the loop below would write over it.
    // on_writable() comes back here once the batch is out.
    if (pending_send_) return;
    auto self = shared_from_this();
    in_flush_ = true;
    if (open_retry_due_) retry_open_waiters();
    // Streams that ran out of credit get another try with each flush. If the credit is still
    // missing, the engine says so again and the stream returns to blocked_. The mark must be
    // lifted first, as make_ready() refuses a blocked stream.
    for (auto& s : blocked_) {
        s->blocked = false;
        make_ready(s);
    }
    blocked_.clear();

    const auto now = now_timestamp();
    const std::size_t payload = settings_.max_udp_payload_size;
    const std::size_t max_batch = endpoint_->packet_io().max_segments(payload);
    // The engine's send quantum limits the size of one burst. A quantum of 12000 bytes with a
    // payload of 1200 allows 10 packets. A quantum smaller than one payload divides to 0 and is
    // raised to 1, so that a flush can still make progress.
    const std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_) / payload;
    const std::size_t max_packets = std::clamp<std::size_t>(quantum, 1, max_batch);

    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    sockaddr_storage batch_to{};
    ngtcp2_addr batch_addr{reinterpret_cast<sockaddr*>(&batch_to), 0};
    std::uint8_t* const buf = tx_buffer_.data();
    std::size_t total = 0, count = 0, segment = 0, sent_this_round = 0;

    for (;;) {
        std::shared_ptr<StreamCore> stream;
        // Entries that have lost their reason to be here since they were queued are dropped. The
        // chosen stream stays at the front while it is written; the error cases below rely on that
        // when they pop the front.
        while (!ready_.empty()) {
            auto& front = ready_.front();
            if (front->wants_to_send() && !front->blocked) {
                stream = front;
                break;
            }
            front->in_ready = false;
            ready_.pop_front();
        }
        ngtcp2_vec vecs[8];
        std::size_t vcount = 0;
        // An ID of -1 means no stream: the engine then writes acknowledgements and other control
        // frames, or finishes a packet that earlier streams began. The MORE flag keeps a partly
        // filled packet open, so that small pieces of several streams can share it.
        std::int64_t sid = -1;
        std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
        bool fin = false;
        if (stream) {
            sid = stream->id;
            vcount = stream->send_buffer.unsent_vecs(vecs, 8);
            // FIN goes along when the vectors cover everything unsent and no writer still has
            // bytes outside the buffer. If the data needs more than 8 vectors, `covered` falls
            // short of unsent() and FIN waits for a later turn. Sending it too early would cut off
            // the rest of the stream.
            std::uint64_t covered = 0;
            for (std::size_t i = 0; i < vcount; ++i) covered += vecs[i].len;
            const bool write_pending = stream->write_waiter && stream->write_waiter->pending();
            if (stream->fin_requested && !write_pending && covered == stream->send_buffer.unsent()) {
                fin = true;
                flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            }
        }
        ngtcp2_ssize datalen = -1;
        const ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf + total, payload, &datalen, flags,
                                                         sid, vecs, vcount, now);
        // Books what the engine took from the stream; datalen stays at -1 when it took nothing.
        // The engine may accept part of the offered data and then leaves FIN out, so fin_sent is
        // set when nothing unsent remains, not merely because FIN was offered.
        auto account = [&] {
            if (!stream || datalen < 0) return;
            stream->send_buffer.mark_sent(static_cast<std::size_t>(datalen));
            if (fin && stream->send_buffer.unsent() == 0) stream->fin_sent = true;
            // Round robin: the stream goes to the back once it contributed to a packet.
            if (!ready_.empty() && ready_.front() == stream) {
                ready_.pop_front();
                if (stream->wants_to_send()) {
                    ready_.push_back(stream);
                } else {
                    stream->in_ready = false;
                }
            }
        };
        if (n < 0) {
            switch (n) {
            // The packet has room left and is not finished, so there is nothing to send yet. The
            // loop offers the next ready stream or, when there is none, closes the packet with
            // stream ID -1.
            case NGTCP2_ERR_WRITE_MORE: account(); continue;
            // The peer's flow control holds back this stream alone. It is set aside so that the
            // others can go on; left at the front, it would be offered again without end.
            case NGTCP2_ERR_STREAM_DATA_BLOCKED:
                stream->blocked = true;
                stream->in_ready = false;
                ready_.pop_front();
                blocked_.push_back(stream);
                continue;
            case NGTCP2_ERR_STREAM_SHUT_WR:
                // Refused although we did not reset it: the peer sent STOP_SENDING. A
                // unidirectional stream closes soon with the code; a bidirectional one may stay
                // open, so its writer learns of the stop now.
                stream->in_ready = false;
                ready_.pop_front();
                if (!stream->reset_sent) on_peer_stopped(*stream, std::nullopt);
                continue;
            case NGTCP2_ERR_STREAM_NOT_FOUND:
                stream->in_ready = false;
                ready_.pop_front();
                continue;
            default:
                // The engine already counts the finished packets as sent, so they go out before
                // the error is handled. in_flush_ must be cleared on this path too, or
                // schedule_flush() would refuse from then on.
                if (count > 0) send_packets(buf, segment, count, total, batch_addr);
                in_flush_ = false;
                handle_liberr(static_cast<int>(n), now);
                return;
            }
        }
        account();
        // Nothing is left to send, or congestion control or pacing allows nothing now. The timer
        // or a later event leads back here.
        if (n == 0) break;
        // One complete packet at buf + total.
        if (count > 0 && (ps.path.remote.addrlen != batch_addr.addrlen ||
                          std::memcmp(ps.path.remote.addr, batch_addr.addr, batch_addr.addrlen) != 0)) {
            // The path changed inside a batch: send what we have first. A batch the socket
            // refuses waits for it as the pending send, and the new packet is dropped (QUIC
            // resends what it carried once it counts it lost).
            const bool sent = send_packets(buf, segment, count, total, batch_addr);
            const std::size_t before = total;
            total = count = 0;
            if (!sent) break;
            std::memmove(buf, buf + before, static_cast<std::size_t>(n));
        }
        if (count == 0) {
            // The first packet fixes the segment size and the address of the batch. With packets
            // of 1200, 1200 and 700 bytes, the third is shorter than the segment and closes the
            // batch at 3 packets and 3100 bytes.
            segment = static_cast<std::size_t>(n);
            std::memcpy(&batch_to, ps.path.remote.addr, static_cast<std::size_t>(ps.path.remote.addrlen));
            batch_addr.addrlen = ps.path.remote.addrlen;
        }
        total += static_cast<std::size_t>(n);
        ++count;
        ++packets_sent_;
        bytes_sent_ += static_cast<std::uint64_t>(n);
        ++sent_this_round;
        // GSO needs equal segments: a short packet ends the batch.
        if (static_cast<std::size_t>(n) < segment || count >= max_batch || sent_this_round >= max_packets) {
            // A refused batch is now the pending send: it must not be sent again below.
            const bool sent = send_packets(buf, segment, count, total, batch_addr);
            total = count = 0;
            if (!sent || sent_this_round >= max_packets) break;  // the socket or the pacing timer resumes us
        }
    }
    // Reached with packets in hand when the engine ran dry before the batch was full.
    if (count > 0) send_packets(buf, segment, count, total, batch_addr);
    in_flush_ = false;
    // Tells the engine's pacer when this burst left. It has to come before arm_timer(), because it
    // can change the expiry the timer is set to.
    ngtcp2_conn_update_pkt_tx_time(conn_, now);
    update_stats();
    arm_timer();
}

// One timer serves the engine's deadlines and the end of the closing and draining periods. It is
// moved just to an earlier time: when a deadline has moved later, the old timer fires early, finds
// nothing due and is armed again, which saves a reset for each packet. The weak pointer keeps a
// waiting timer from holding the connection. UINT64_MAX means that no deadline exists.
void ConnectionCore::arm_timer() {
    if (conn_ == nullptr) return;
    const ngtcp2_tstamp expiry = (state_ == State::Closing || state_ == State::Draining) ? close_deadline_
                                                                                         : ngtcp2_conn_get_expiry(conn_);
    if (expiry == UINT64_MAX) return;
    if (timer_armed_ && expiry >= timer_expiry_) return;
    timer_expiry_ = expiry;
    timer_armed_ = true;
    timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(expiry)));
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->on_timer();
    });
}

// The armed mark is cleared first, so that arm_timer() accepts whatever expiry comes next. As the
// timer may fire early, each deadline is compared with the clock again. flush() follows even when
// nothing had expired, because sending held back by pacing also resumes through here.
void ConnectionCore::on_timer() {
    timer_armed_ = false;
    timer_expiry_ = UINT64_MAX;
    if (conn_ == nullptr) return;
    auto self = shared_from_this();
    const auto now = now_timestamp();
    if (state_ == State::Closing || state_ == State::Draining) {
        if (now >= close_deadline_) {
            finish_termination();
        } else {
            arm_timer();
        }
        return;
    }
    if (ngtcp2_conn_get_expiry(conn_) <= now) {
        if (int rv = ngtcp2_conn_handle_expiry(conn_, now); rv != 0) {
            handle_liberr(rv, now);
            return;
        }
    }
    flush();
}

// ---------------------------------------------------------------------------------------------
// Connection end

void ConnectionCore::handle_liberr(int rv, ngtcp2_tstamp now) {
    // Turns an engine error into one of three endings. If the peer closed or reset the connection,
    // we fall silent and drain. Timeouts and dropped connections finish at once without a close
    // packet. Another error is reported to the peer through enter_closing(). A connection that is
    // already ending keeps its first cause.
    if (state_ == State::Closing || state_ == State::Draining || state_ == State::Closed) return;
    switch (rv) {
    case NGTCP2_ERR_DRAINING: {
        CloseInfo info;
        // ngtcp2 reports a peer's close and a stateless reset with the same error, and
        // stateless_reset_ tells them apart. A reset carries neither a code nor a reason, so those
        // are read just in the other case.
        if (stateless_reset_) {
            info.cause = CloseCause::StatelessReset;
        } else {
            ngtcp2_connection_close_error ce;
            ngtcp2_connection_close_error_default(&ce);
            ngtcp2_conn_get_connection_close_error(conn_, &ce);
            info.cause = ce.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION ? CloseCause::PeerApplication
                                                                                       : CloseCause::PeerTransport;
            info.code = ce.error_code;
            if (ce.reason != nullptr) info.reason.assign(reinterpret_cast<const char*>(ce.reason), ce.reasonlen);
        }
        enter_draining(std::move(info));
        return;
    }
    case NGTCP2_ERR_IDLE_CLOSE:
        terminate(CloseInfo{CloseCause::IdleTimeout, 0, {}});
        finish_termination();
        return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
        terminate(CloseInfo{CloseCause::HandshakeTimeout, 0, {}});
        finish_termination();
        return;
    case NGTCP2_ERR_DROP_CONN:
        terminate(CloseInfo{CloseCause::LocalTransport, 0, "connection dropped"});
        finish_termination();
        return;
    case NGTCP2_ERR_CRYPTO: {
        // The alert number alone says little about the cause, so the reason noted by
        // on_verify_peer() is preferred, then local_failure_. The code follows the QUIC mapping
        // for TLS alerts: alert 42 gives 0x100 | 42, that is 0x12a.
        const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        std::string text;
        if (verify_failure_) {
            text = fmt::format("TLS handshake failed: certificate rejected: {}", *verify_failure_);
        } else if (local_failure_) {
            text = fmt::format("TLS handshake failed: {}", *local_failure_);
        } else {
            text = fmt::format("TLS handshake failed: {}", alert_text(alert));
        }
        ngtcp2_connection_close_error ce;
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&ce, alert, nullptr, 0);
        enter_closing(ce, CloseInfo{CloseCause::LocalTransport, 0x100u | alert, std::move(text)}, now);
        return;
    }
    default: {
        // A callback that returned NGTCP2_ERR_CALLBACK_FAILURE ends up here, for instance
        // on_handshake_completed() when no protocol was agreed. The text it left in local_failure_
        // says more than the engine's error string.
        std::string text = local_failure_ ? *local_failure_
                                          : fmt::format("QUIC protocol error: {}", ngtcp2_strerror(rv));
        ngtcp2_connection_close_error ce;
        ngtcp2_connection_close_error_set_transport_error_liberr(&ce, rv, nullptr, 0);
        enter_closing(ce, CloseInfo{CloseCause::LocalTransport, ce.error_code, std::move(text)}, now);
        return;
    }
    }
}

// Closes with an application code. Repeated calls change nothing, such as the one from
// ConnectionHandle's destructor after an explicit close: the code and reason given first stay.
void ConnectionCore::close(std::uint64_t code, std::string_view reason) {
    if (conn_ == nullptr || state_ == State::Closing || state_ == State::Draining || state_ == State::Closed) return;
    ngtcp2_connection_close_error ce;
    ngtcp2_connection_close_error_set_application_error(&ce, code, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                        reason.size());
    enter_closing(ce, CloseInfo{CloseCause::LocalApplication, code, std::string(reason)}, now_timestamp());
}

// Writes the CONNECTION_CLOSE once and keeps its bytes, since on_packet() and later the endpoint
// repeat that same packet. terminate() fails the waiters before it is sent; after that the
// connection lingers in Closing until the deadline and no longer reads what arrives.
void ConnectionCore::enter_closing(const ngtcp2_connection_close_error& error, CloseInfo info, ngtcp2_tstamp now) {
    auto self = shared_from_this();
    // The waiting batch is given up in favour of the close; on_writable() then finds nothing to
    // send.
    if (pending_send_) pending_send_.reset();
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    close_packet_.resize(std::max<std::size_t>(settings_.max_udp_payload_size, NGTCP2_MAX_UDP_PAYLOAD_SIZE));
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, close_packet_.data(),
                                                              close_packet_.size(), &error, now);
    terminate(std::move(info));
    // Without a packet there is nothing to repeat and no closing period to wait out. The state is
    // not Closing yet, so finish_termination() leaves no record with the endpoint.
    if (n <= 0) {
        close_packet_.clear();
        finish_termination();
        return;
    }
    close_packet_.resize(static_cast<std::size_t>(n));
    send_from_local(ps.path.remote.addr, ps.path.remote.addrlen, close_packet_.data(), close_packet_.size(), 1,
                    close_packet_.size());
    ++packets_sent_;
    bytes_sent_ += static_cast<std::uint64_t>(n);
    update_stats();
    state_ = State::Closing;
    const ngtcp2_duration pto = ngtcp2_conn_get_pto(conn_);
    // Three probe timeouts give packets under way time to arrive and be answered. With a PTO of
    // 100 ms the closing period lasts 300 ms; with an agreed idle timeout of 30 s the farewell
    // then ends 30.3 s from now.
    close_deadline_ = now + 3 * pto;
    // The peer may miss this packet and keep sending until its idle timeout ends; the endpoint
    // answers it with the close until then, after the closing period.
    farewell_until_ = now + agreed_idle_timeout() + 3 * pto;
    // arm_timer() ignores an expiry later than the armed one. Without clearing the mark, the close
    // deadline would be passed over whenever an earlier engine deadline was set.
    timer_armed_ = false;
    timer_.cancel();
    arm_timer();
}

// The peer has ended the connection, so nothing more is sent; packets still under way are ignored
// for three probe timeouts. There is no close packet of ours, so the endpoint gets none to
// remember.
void ConnectionCore::enter_draining(CloseInfo info) {
    auto self = shared_from_this();
    terminate(std::move(info));
    state_ = State::Draining;
    close_deadline_ = now_timestamp() + 3 * ngtcp2_conn_get_pto(conn_);
    timer_armed_ = false;
    timer_.cancel();
    arm_timer();
}

// Builds the error that waiters fail with. The code and reason are attached separately when the
// peer's application closed, so that callers can tell a deliberate close from a timeout or a
// transport failure. It takes info_mutex_, so the caller must not hold that mutex.
QuorviError ConnectionCore::connection_error() const {
    std::lock_guard lock(info_mutex_);
    if (!close_info_) return QuorviError::quic_connection("connection closed");
    std::optional<QuorviError::ApplicationClose> app;
    if (close_info_->cause == CloseCause::PeerApplication) {
        app = QuorviError::ApplicationClose{close_info_->code, close_info_->reason};
    }
    return QuorviError::quic_connection(describe_close(*close_info_), std::move(app));
}

QuorviError ConnectionCore::read_error(std::string_view detail) const {
    return QuorviError::quic_read(std::string(detail));
}

QuorviError ConnectionCore::write_error(std::string_view detail) const {
    return QuorviError::quic_write(std::string(detail));
}

namespace {
// Rewraps a connection error as a read error without losing the peer's application code;
// as_write() does the same for writes.
QuorviError as_read(const QuorviError& e) {
    return QuorviError::quic_read(fmt::format("connection lost: {}", e.detail()), e.application_close());
}
QuorviError as_write(const QuorviError& e) {
    return QuorviError::quic_write(fmt::format("connection lost: {}", e.detail()), e.application_close());
}
}  // namespace

// Fails what still waits on the stream and lets go of the waiters, so that a second call finds
// nothing. Received data stays in its buffer: a later read can still take it before read_outcome()
// reports the lost connection.
void ConnectionCore::fail_stream_ops(StreamCore& s) {
    const auto err = connection_error();
    if (s.write_waiter) {
        s.write_waiter->complete(fail(as_write(err)));
        s.write_waiter.reset();
    }
    if (s.stopped_waiter) {
        s.stopped_waiter->complete(fail(as_write(err)));
        s.stopped_waiter.reset();
    }
    if (s.read_exact_waiter) {
        s.read_exact_waiter->complete(fail(as_read(err)));
        s.read_exact_waiter.reset();
    }
    if (s.read_chunk_waiter) {
        s.read_chunk_waiter->complete(fail(as_read(err)));
        s.read_chunk_waiter.reset();
    }
}

// Ends the application's view of the connection: records the cause, fails whatever waits and
// empties the queues. state_, the timer and the engine are left to the caller. The first cause
// stays. With close_info_ set, later requests to accept, open or write fail at once instead of
// queueing where nothing would serve them.
void ConnectionCore::terminate(CloseInfo info) {
    auto self = shared_from_this();
    {
        // The inner block releases the mutex before connection_error() locks it again.
        std::lock_guard lock(info_mutex_);
        if (!close_info_) close_info_ = std::move(info);
    }
    const auto err = connection_error();
    if (connect_waiter_) {
        connect_waiter_->complete(fail(err));
        connect_waiter_.reset();
    }
    for (auto& a : bidi_acceptors_) a.waiter->complete(fail(err));
    for (auto& a : uni_acceptors_) a.waiter->complete(fail(err));
    for (auto& a : bidi_openers_) a.waiter->complete(fail(err));
    for (auto& a : uni_openers_) a.waiter->complete(fail(err));
    bidi_acceptors_.clear();
    uni_acceptors_.clear();
    bidi_openers_.clear();
    uni_openers_.clear();
    // A stream that waits to be accepted is usually in streams_ as well as in an incoming list.
    // Visiting it twice does no harm, because its waiters are gone after the first time.
    for (auto& [id, s] : streams_) fail_stream_ops(*s);
    for (auto& s : incoming_bidi_) fail_stream_ops(*s);
    for (auto& s : incoming_uni_) fail_stream_ops(*s);
    incoming_bidi_.clear();
    incoming_uni_.clear();
    for (auto& w : closed_waiters_) w->complete(err);
    closed_waiters_.clear();
    ready_.clear();
    blocked_.clear();
    window_waiters_.clear();
}

// The smaller of the two sides' values applies, where 0 means that a side sets no limit. 30 s and
// 10 s give 10 s; 0 and 10 s also give 10 s; 0 and 0 give 0. Before the peer's parameters are
// known, its value counts as 0.
ngtcp2_duration ConnectionCore::agreed_idle_timeout() const {
    const auto local = static_cast<ngtcp2_duration>(settings_.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
    const ngtcp2_duration peer = remote != nullptr ? remote->max_idle_timeout : 0;
    if (local == 0 || peer == 0) return std::max(local, peer);
    return std::min(local, peer);
}

// Last step of an ending. Just a close that we sent is handed over to be repeated later; after a
// timeout or the peer's own close there is nothing to tell. That must happen before
// on_destroyed(), because it needs cids_, which destroy() empties. `self` keeps the object while
// the endpoint lets go of it.
void ConnectionCore::finish_termination() {
    auto self = shared_from_this();
    if (state_ == State::Closing && !close_packet_.empty()) {
        endpoint_->remember_closed(cids_, close_packet_, farewell_until_);
    }
    state_ = State::Closed;
    timer_.cancel();
    endpoint_->on_destroyed(this);
}

// Gives up the routes, the streams and the engine, but completes no waiters: that is the task of
// terminate(), and a factory that failed has none yet. Streams are marked closed because others
// may still hold them, and methods such as reset() and stream_room() check the mark before they
// use the engine.
void ConnectionCore::destroy() {
    for (auto& cid : cids_) endpoint_->unroute_cid(cid.data(), cid.size());
    cids_.clear();
    for (auto& [id, s] : streams_) {
        s->closed = true;
        s->send_buffer.release();
    }
    streams_.clear();
    if (conn_ != nullptr) {
        ngtcp2_conn_del(conn_);
        conn_ = nullptr;
    }
    state_ = State::Closed;
}

// Takes everything down without completing anything: each waiter gets abandon() instead of an
// error, and no cause is recorded. In contrast to destroy(), cids_ is cleared without removing the
// routes, so the endpoint's tables are not touched from here.
void ConnectionCore::abandon() {
    if (connect_waiter_) connect_waiter_->abandon();
    for (auto& a : bidi_acceptors_) a.waiter->abandon();
    for (auto& a : uni_acceptors_) a.waiter->abandon();
    for (auto& a : bidi_openers_) a.waiter->abandon();
    for (auto& a : uni_openers_) a.waiter->abandon();
    for (auto& w : closed_waiters_) w->abandon();
    auto drop = [](StreamCore& s) {
        if (s.write_waiter) s.write_waiter->abandon();
        if (s.stopped_waiter) s.stopped_waiter->abandon();
        if (s.read_exact_waiter) s.read_exact_waiter->abandon();
        if (s.read_chunk_waiter) s.read_chunk_waiter->abandon();
    };
    for (auto& [id, s] : streams_) drop(*s);
    for (auto& s : incoming_bidi_) drop(*s);
    for (auto& s : incoming_uni_) drop(*s);
    connect_waiter_.reset();
    bidi_acceptors_.clear();
    uni_acceptors_.clear();
    bidi_openers_.clear();
    uni_openers_.clear();
    closed_waiters_.clear();
    incoming_bidi_.clear();
    incoming_uni_.clear();
    ready_.clear();
    blocked_.clear();
    window_waiters_.clear();
    cids_.clear();
    streams_.clear();
    if (conn_ != nullptr) {
        ngtcp2_conn_del(conn_);
        conn_ = nullptr;
    }
    state_ = State::Closed;
}

std::optional<CloseInfo> ConnectionCore::close_info() const {
    std::lock_guard lock(info_mutex_);
    return close_info_;
}

// Copies the engine's figures under the mutex, so that stats() can be read from other threads
// without touching the engine. It runs at the end of a flush and when a close is sent, and the
// values are as old as the last of those. Times are cut to whole microseconds: 1234567 ns becomes
// 1234.
void ConnectionCore::update_stats() {
    if (conn_ == nullptr) return;
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn_, &cs);
    const ngtcp2_path* path = ngtcp2_conn_get_path(conn_);
    std::lock_guard lock(info_mutex_);
    stats_.smoothed_rtt = std::chrono::microseconds(cs.smoothed_rtt / NGTCP2_MICROSECONDS);
    // ngtcp2 keeps UINT64_MAX here until it has a first round-trip sample. That is reported as 0
    // rather than as an enormous time.
    stats_.min_rtt = cs.min_rtt == UINT64_MAX ? std::chrono::microseconds(0)
                                              : std::chrono::microseconds(cs.min_rtt / NGTCP2_MICROSECONDS);
    stats_.latest_rtt = std::chrono::microseconds(cs.latest_rtt / NGTCP2_MICROSECONDS);
    stats_.remote_address = to_endpoint(path->remote.addr, path->remote.addrlen);
    stats_.packets_sent = packets_sent_;
    stats_.packets_received = packets_received_;
    stats_.bytes_sent = bytes_sent_;
    stats_.bytes_received = bytes_received_;
    if (settings_.count_lost_packets) stats_.packets_lost = packets_lost_;
    stats_.congestion_window = cs.cwnd;
    stats_.bytes_in_flight = cs.bytes_in_flight;
}

ConnectionStats ConnectionCore::stats() const {
    std::lock_guard lock(info_mutex_);
    auto s = stats_;
    // Until update_stats() has run, no address has come from the engine, so the one given at
    // creation is used. Afterwards the result follows the current path, which changes when the
    // peer migrates.
    if (s.remote_address == boost::asio::ip::udp::endpoint()) {
        s.remote_address = to_endpoint(reinterpret_cast<const sockaddr*>(&remote_addr_), remote_addr_length_);
    }
    return s;
}

boost::asio::ip::udp::endpoint ConnectionCore::local_address() const { return endpoint_->local_address(); }

// May be called off the strand: tls_mutex_ keeps it apart from the handshake data that
// on_recv_crypto_data() feeds into the same GnuTLS session. Both peers get the same bytes when
// label, context and length agree. Before the handshake is complete there are no secrets to derive
// from, hence the early error.
Result<std::vector<std::uint8_t>> ConnectionCore::export_keying_material(std::string_view label,
                                                                         std::span<const std::uint8_t> context,
                                                                         std::size_t length) const {
    std::lock_guard lock(tls_mutex_);
    if (!handshake_done_) return fail(QuorviError::tls("keying material is not available before the handshake"));
    std::vector<std::uint8_t> out(length);
    const int rv = gnutls_prf_rfc5705(tls_.native(), label.size(), label.data(), context.size(),
                                      reinterpret_cast<const char*>(context.data()), length,
                                      reinterpret_cast<char*>(out.data()));
    if (rv < 0) return fail(QuorviError::tls(fmt::format("keying-material export failed: {}", gnutls_strerror(rv))));
    return out;
}

// Counts losses by searching the qlog text for the event name; a chunk that contains it counts as
// one. The loss is also passed to the packet layer, with the remote address stored at creation.
// ngtcp2 calls this in the middle of its own work, so it must not call back into the engine.
void ConnectionCore::on_qlog(const void* data, std::size_t length) {
    static constexpr std::string_view kLost = "recovery:packet_lost";
    if (memmem(data, length, kLost.data(), kLost.size()) == nullptr) return;
    ++packets_lost_;
    endpoint_->packet_io().packets_lost(reinterpret_cast<const sockaddr*>(&remote_addr_), remote_addr_length_, 1);
}

// ---------------------------------------------------------------------------------------------
// TLS

int ConnectionCore::on_recv_crypto_data(ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                                        std::size_t length) {
    // Moves the TLS handshake forward and holds tls_mutex_ throughout. on_verify_peer() runs
    // within this call, so it must not lock that mutex itself.
    std::lock_guard lock(tls_mutex_);
    return ngtcp2_crypto_recv_crypto_data_cb(conn_, level, offset, data, length, nullptr);
}

int ConnectionCore::on_verify_peer() {
    // The result tells GnuTLS just whether to go on. The reason for a refusal is kept in
    // verify_failure_, from which handle_liberr() builds the error text once the handshake has
    // failed. The check set in the configuration gets to see the leaf certificate.
    const auto leaf = tls_.peer_leaf();
    if (leaf.empty()) {
        if (!server_) {
            verify_failure_ = "the server presented no certificate";
            return -1;
        }
        return 0;
    }
    if (!verifier_) return 0;
    if (auto r = verifier_(leaf); !r) {
        verify_failure_ = r.error().detail();
        return -1;
    }
    return 0;
}

// Publishes the handshake's results under the lock, then checks them. The protocol must be one
// that we offered, and an empty one means that none was agreed. A failure returned here comes back
// out of the engine as an error, and handle_liberr() closes the connection with the text in
// local_failure_. Success is announced to the endpoint on a server and completes the waiting dial
// on a client.
int ConnectionCore::on_handshake_completed() {
    {
        std::lock_guard lock(tls_mutex_);
        peer_certificate_ = tls_.peer_leaf();
        alpn_ = tls_.selected_alpn();
        handshake_done_ = true;
    }
    if (alpn_.empty() || std::find(offered_alpn_.begin(), offered_alpn_.end(), alpn_) == offered_alpn_.end()) {
        local_failure_ = "no common application protocol (ALPN)";
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    if (!server_ && peer_certificate_.empty()) {
        local_failure_ = "the server presented no certificate";
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    state_ = State::Established;
    if (server_) {
        endpoint_->on_established(shared_from_this());
    } else {
        complete_connect();
    }
    return 0;
}

// The waiter is taken out of the member before it completes, so that a later terminate() finds no
// dial to fail. False means that nobody is waiting, for example because the dial was cancelled.
bool ConnectionCore::complete_connect() {
    if (!connect_waiter_) return false;
    auto waiter = std::move(connect_waiter_);
    connect_waiter_.reset();
    waiter->complete(Connection(make_handle()));
    return true;
}

// The hook holds the connection weakly: the connection owns the waiter and the waiter owns the
// hook, so a strong pointer would close a cycle.
void ConnectionCore::start_connect(WaiterPtr<Result<Connection>> waiter) {
    waiter->set_cancel_hook([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // The dialler gets the cancelled value, not the error of the close below.
            self->connect_waiter_.reset();
            self->close(0, "");
        }
    });
    connect_waiter_ = std::move(waiter);
}

// The engine wants another ID to give to the peer. The endpoint fills in the ID and its reset
// token and learns which connection they belong to, so that packets sent to the new ID find their
// way here.
int ConnectionCore::on_new_connection_id(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
    endpoint_->new_cid(*cid, token, length, shared_from_this());
    return 0;
}

// The ID is out of use. It must leave cids_ as well as the routing table, or destroy() and the
// record of a later close would still treat it as ours.
int ConnectionCore::on_remove_connection_id(const ngtcp2_cid* cid) {
    endpoint_->unroute_cid(cid->data, cid->datalen);
    auto it = std::find_if(cids_.begin(), cids_.end(), [&](const auto& c) {
        return c.size() == cid->datalen && std::memcmp(c.data(), cid->data, cid->datalen) == 0;
    });
    if (it != cids_.end()) cids_.erase(it);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Streams

std::shared_ptr<StreamCore> ConnectionCore::find_stream(std::int64_t id) const {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second;
}

std::shared_ptr<StreamCore> ConnectionCore::add_stream(std::int64_t id, bool local, bool bidi) {
    auto s = std::make_shared<StreamCore>(id, local, bidi, pool_);
    streams_.emplace(id, s);
    return s;
}

// The peer has opened a stream. It goes through the queue even when an acceptor is waiting, so
// that streams are handed out in the order in which they were reported.
int ConnectionCore::on_stream_open(std::int64_t id) {
    const bool bidi = ngtcp2_is_bidi_stream(id) != 0;
    auto s = add_stream(id, false, bidi);
    (bidi ? incoming_bidi_ : incoming_uni_).push_back(s);
    hand_over_incoming(bidi);
    return 0;
}

// Pairs acceptors with streams, oldest first, until one side runs out. An acceptor that no longer
// waits is dropped without using up a stream.
void ConnectionCore::hand_over_incoming(bool bidi) {
    if (bidi) {
        while (!bidi_acceptors_.empty() && !incoming_bidi_.empty()) {
            auto a = std::move(bidi_acceptors_.front());
            bidi_acceptors_.pop_front();
            if (!a.waiter->pending()) continue;
            auto s = std::move(incoming_bidi_.front());
            incoming_bidi_.pop_front();
            // retire() passes over a stream that is not accepted, so the mark comes first. The
            // call after the handover catches a stream that was finished while it waited, for
            // example one that the peer has reset.
            s->accepted = true;
            a.waiter->complete(BidiStream{SendStream(s, a.handle), RecvStream(s, a.handle)});
            retire(*s);
        }
    } else {
        while (!uni_acceptors_.empty() && !incoming_uni_.empty()) {
            auto a = std::move(uni_acceptors_.front());
            uni_acceptors_.pop_front();
            if (!a.waiter->pending()) continue;
            auto s = std::move(incoming_uni_.front());
            incoming_uni_.pop_front();
            s->accepted = true;
            a.waiter->complete(RecvStream(s, a.handle));
            retire(*s);
        }
    }
}

namespace {

// Completes whichever of the two waiters the caller asked through with `error`.
template <typename Uni>
void refuse_stream_waiter(bool bidi, const WaiterPtr<Result<BidiStream>>& bidi_waiter,
                          const WaiterPtr<Result<Uni>>& uni_waiter, const QuorviError& error) {
    if (bidi) {
        bidi_waiter->complete(fail(error));
    } else {
        uni_waiter->complete(fail(error));
    }
}

}  // namespace

// `bidi` decides which of the two waiters is used. After the end of the connection the request
// must fail here, because nothing would serve the queue any more. The handle is kept with the
// request and goes into the stream it yields.
void ConnectionCore::start_accept(bool bidi, WaiterPtr<Result<BidiStream>> bidi_waiter,
                                  WaiterPtr<Result<RecvStream>> uni_waiter, std::shared_ptr<ConnectionHandle> handle) {
    if (close_info()) {
        refuse_stream_waiter(bidi, bidi_waiter, uni_waiter, connection_error());
        return;
    }
    if (bidi) {
        bidi_acceptors_.push_back(BidiAcceptor{std::move(bidi_waiter), std::move(handle)});
    } else {
        uni_acceptors_.push_back(UniAcceptor{std::move(uni_waiter), std::move(handle)});
    }
    hand_over_incoming(bidi);
}

// The request joins the queue even when a stream could be opened at once, so that earlier ones
// keep their turn. retry_open_waiters() then serves it straight away if the peer's limit allows.
void ConnectionCore::start_open(bool bidi, WaiterPtr<Result<BidiStream>> bidi_waiter,
                                WaiterPtr<Result<SendStream>> uni_waiter, std::shared_ptr<ConnectionHandle> handle) {
    if (close_info() || conn_ == nullptr) {
        refuse_stream_waiter(bidi, bidi_waiter, uni_waiter, connection_error());
        return;
    }
    if (bidi) {
        bidi_openers_.push_back(BidiAcceptor{std::move(bidi_waiter), std::move(handle)});
    } else {
        uni_openers_.push_back(UniOpener{std::move(uni_waiter), std::move(handle)});
    }
    retry_open_waiters();
}

namespace {

// Hands new streams to the waiting openers, in order, until the peer's stream limit is reached.
template <typename Openers, typename OpenStream, typename Complete>
void serve_openers(Openers& openers, OpenStream open_stream, Complete complete) {
    // A cancelled opener is removed before a stream is opened for it, since that stream would use
    // up the peer's limit with nobody to own it. When the limit is reached, the opener stays at
    // the front until the peer raises it. Another error fails this opener alone, and the loop goes
    // on.
    while (!openers.empty()) {
        auto& o = openers.front();
        if (!o.waiter->pending()) {
            openers.pop_front();
            continue;
        }
        std::int64_t id = -1;
        const int rv = open_stream(&id);
        if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;
        if (rv != 0) {
            o.waiter->complete(fail(QuorviError::quic_connection(fmt::format("open failed: {}", ngtcp2_strerror(rv)))));
        } else {
            complete(o, id);
        }
        openers.pop_front();
    }
}

}  // namespace

// Called by start_open() and, after the peer has raised a limit, by flush(). Both queues are
// tried, as each kind has its own limit: being blocked on one says nothing about the other.
void ConnectionCore::retry_open_waiters() {
    open_retry_due_ = false;
    if (conn_ == nullptr) return;
    serve_openers(
        bidi_openers_, [this](std::int64_t* id) { return ngtcp2_conn_open_bidi_stream(conn_, id, nullptr); },
        [this](auto& o, std::int64_t id) {
            auto s = add_stream(id, true, true);
            o.waiter->complete(BidiStream{SendStream(s, o.handle), RecvStream(s, o.handle)});
        });
    serve_openers(
        uni_openers_, [this](std::int64_t* id) { return ngtcp2_conn_open_uni_stream(conn_, id, nullptr); },
        [this](auto& o, std::int64_t id) {
            auto s = add_stream(id, true, false);
            o.waiter->complete(SendStream(s, o.handle));
        });
}

// Runs inside an engine callback, so opening streams is left to the next flush. One mark is enough
// for both kinds, because retry_open_waiters() goes through both queues.
int ConnectionCore::on_extend_max_local_streams(bool) {
    open_retry_due_ = true;
    schedule_flush();
    return 0;
}

// Here the connection's error is the value waited for, not a failure of the wait. If the end has
// already come, it is delivered at once; terminate() would not come round again for a waiter
// queued now.
void ConnectionCore::start_closed(WaiterPtr<QuorviError> waiter) {
    if (close_info()) {
        waiter->complete(connection_error());
        return;
    }
    closed_waiters_.push_back(std::move(waiter));
}

// Sending side ---------------------------------------------------------------------------------

std::uint64_t ConnectionCore::stream_room(const StreamCore& s) const {
    // How much more a stream may buffer: the credit left from the peer plus the slack, less what
    // is still unsent. With 100 KiB of credit and 300 KiB unsent, 356 less 300 leaves 56 KiB. With
    // 400 KiB unsent the result is 0, as the unsigned subtraction would wrap round.
    if (conn_ == nullptr || s.closed) return 0;
    const std::uint64_t cap = ngtcp2_conn_get_max_stream_data_left(conn_, s.id) + kStreamSlack;
    const std::uint64_t unsent = s.send_buffer.unsent();
    return cap > unsent ? cap - unsent : 0;
}

// Copies as much of the waiting write as both the connection's send window and the stream's own
// room allow. A window of 1 MiB with 900 KiB unacknowledged leaves 124 KiB, however large the
// write is. The bytes are charged to unacked_ and to window_charged together, so that they can be
// given back either on acknowledgement or when the stream is given up.
void ConnectionCore::fill_send_buffer(StreamCore& s) {
    const std::uint64_t room = settings_.send_window > unacked_ ? settings_.send_window - unacked_ : 0;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::min(room, stream_room(s)), s.write_rest.size()));
    if (n == 0) return;
    s.send_buffer.append(s.write_rest.first(n));
    s.write_rest = s.write_rest.subspan(n);
    unacked_ += n;
    s.window_charged += n;
}

void ConnectionCore::serve_window_waiters() {
    // Every waiting writer gets its turn: one held back by its own stream's flow control must
    // not hold back the others.
    for (auto it = window_waiters_.begin(); it != window_waiters_.end();) {
        auto& s = *it;
        // Writers that were cancelled, failed or finished leave the queue here, because the
        // methods that end a write do not search it.
        if (!s->write_waiter || !s->write_waiter->pending() || s->send_finished()) {
            it = window_waiters_.erase(it);
            continue;
        }
        // With the shared window full, no writer could add a byte, so the rest of the queue keeps
        // its place.
        if (unacked_ >= settings_.send_window) break;
        fill_send_buffer(*s);
        make_ready(s);
        if (!s->write_rest.empty()) {
            ++it;
            continue;
        }
        s->write_waiter->complete(ok());
        s->write_waiter.reset();
        it = window_waiters_.erase(it);
        schedule_flush();
    }
}

void ConnectionCore::on_extend_max_stream_data() {
    if (!window_waiters_.empty()) serve_window_waiters();
}

// Gives back what the stream still has charged when it is reset, stopped or closed and its data no
// longer matters. The charge is set to 0, so that late acknowledgements do not release the same
// bytes again. Without this, the other streams would lose that part of the send window for good.
void ConnectionCore::release_window(StreamCore& s) {
    unacked_ -= std::min(unacked_, s.window_charged);
    s.window_charged = 0;
    serve_window_waiters();
}

// Copies what fits into the send buffer and keeps the rest as a span into the caller's memory,
// which must stay valid until the waiter completes. Completion means that the last byte has been
// buffered, not that the peer has received it. The checks come in order of precedence: a lost
// connection is reported before a stop by the peer, and a stop before a reset.
void ConnectionCore::start_write(const std::shared_ptr<StreamCore>& s, std::span<const std::uint8_t> data,
                                 WaiterPtr<Result<void>> waiter) {
    if (close_info()) {
        waiter->complete(fail(as_write(connection_error())));
        return;
    }
    if (s->peer_stopped && !s->stop_received.load() && !s->bidi && !s->closed &&
        !(s->write_waiter && s->write_waiter->pending())) {
        // Stopped, and the code arrives when the stream closes (shortly): fail with it then.
        s->write_waiter = std::move(waiter);
        s->write_rest = {};
        return;
    }
    if (s->peer_stopped) {
        waiter->complete(fail(write_error(s->stop_received.load()
                                              ? fmt::format("stopped by peer with code {}", s->stop_code.load())
                                              : std::string("stopped by peer"))));
        return;
    }
    if (s->reset_sent || s->closed) {
        waiter->complete(fail(write_error("stream was reset")));
        return;
    }
    if (s->fin_requested) {
        waiter->complete(fail(write_error("stream already finished")));
        return;
    }
    // There is one write_rest and one write_waiter per stream, so a second write would overwrite
    // the first. A cancelled write no longer counts as pending and may be replaced.
    if (s->write_waiter && s->write_waiter->pending()) {
        waiter->complete(fail(write_error("another write is pending on this stream")));
        return;
    }
    if (data.empty()) {
        waiter->complete(ok());
        return;
    }
    s->write_waiter = std::move(waiter);
    s->write_rest = data;
    fill_send_buffer(*s);
    if (s->write_rest.empty()) {
        s->write_waiter->complete(ok());
        s->write_waiter.reset();
    } else {
        window_waiters_.push_back(s);
    }
    make_ready(s);
    schedule_flush();
}

// Notes that sending ends here; flush() adds FIN once the buffer has been handed over and no write
// is pending. Nothing happens when the end was requested before or when sending is already over.
void ConnectionCore::finish(const std::shared_ptr<StreamCore>& s) {
    if (s->fin_requested || s->send_finished() || conn_ == nullptr || close_info()) return;
    s->fin_requested = true;
    make_ready(s);
    schedule_flush();
}

void ConnectionCore::reset(const std::shared_ptr<StreamCore>& s, std::uint64_t code) {
    if (s->reset_sent || s->closed || conn_ == nullptr || close_info()) return;
    if (s->fin_requested && s->send_buffer.unacked() == 0 && s->fin_sent) return;  // already complete
    // Set before anything else, so that flush() takes the engine's later refusal to write as our
    // own doing and retire() counts the sending side as complete.
    s->reset_sent = true;
    ngtcp2_conn_shutdown_stream_write(conn_, s->id, code);
    if (s->write_waiter) {
        s->write_waiter->complete(fail(write_error("stream was reset")));
        s->write_waiter.reset();
    }
    if (s->stopped_waiter) {
        s->stopped_waiter->complete(fail(write_error("stream was reset")));
        s->stopped_waiter.reset();
    }
    release_window(*s);
    retire(*s);
    schedule_flush();
}

// A stop code that has arrived is returned even after the connection has closed, as it is the more
// exact answer. Then come the cases in which no stop can follow any more. The stream keeps one
// such waiter: a newer call fails the older one.
void ConnectionCore::start_stopped(const std::shared_ptr<StreamCore>& s, WaiterPtr<Result<std::uint64_t>> waiter) {
    if (s->stop_received.load()) {
        waiter->complete(s->stop_code.load());
        return;
    }
    if (close_info()) {
        waiter->complete(fail(as_write(connection_error())));
        return;
    }
    if (s->reset_sent || s->closed || s->all_acked) {
        waiter->complete(fail(write_error("stream completed without a stop request")));
        return;
    }
    if (s->stopped_waiter) s->stopped_waiter->complete(fail(write_error("replaced by a newer wait")));
    s->stopped_waiter = std::move(waiter);
}

void ConnectionCore::maybe_complete_stopped(StreamCore& s) {
    if (s.stopped_waiter && (s.all_acked || s.closed)) {
        s.stopped_waiter->complete(fail(write_error("stream completed without a stop request")));
        s.stopped_waiter.reset();
    }
}

// The application has dropped its sending object. Unless it finished or reset the stream itself,
// the stream ends in the regular way, so that data already buffered is still sent.
void ConnectionCore::release_send(const std::shared_ptr<StreamCore>& s) {
    s->send_released = true;
    if (!s->fin_requested && !s->reset_sent) finish(s);
}

// Frees acknowledged data and returns its share of the send window, which may let waiting writers
// go on. The release is capped by what the stream still has charged: after release_window() that
// is 0, so a late acknowledgement of 500 bytes releases nothing more.
int ConnectionCore::on_acked_stream_data(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
    auto s = find_stream(id);
    if (!s) return 0;
    s->send_buffer.acknowledge(offset, length);
    const std::uint64_t released = std::min(length, s->window_charged);
    s->window_charged -= released;
    unacked_ -= std::min(unacked_, released);
    if (s->fin_sent && s->send_buffer.unacked() == 0) {
        s->all_acked = true;
        maybe_complete_stopped(*s);
        retire(*s);
    }
    serve_window_waiters();
    return 0;
}

// May run twice for one stop: from flush() without a code, when the engine refuses to write, and
// from on_stream_close() with it. `first` ties the release of the window to the earlier of the
// two. A wait for the stop code stays parked until a call brings the code.
void ConnectionCore::on_peer_stopped(StreamCore& s, std::optional<std::uint64_t> code) {
    if (code) {
        // The code is stored before the flag, so that a thread that sees the flag also reads the
        // right code.
        s.stop_code.store(*code);
        s.stop_received.store(true);
    }
    const bool first = !s.peer_stopped;
    s.peer_stopped = true;
    if (s.write_waiter && (code || s.bidi)) {
        s.write_waiter->complete(fail(write_error(code ? fmt::format("stopped by peer with code {}", *code)
                                                       : std::string("stopped by peer"))));
        s.write_waiter.reset();
    }
    if (s.stopped_waiter && code) {
        s.stopped_waiter->complete(*code);
        s.stopped_waiter.reset();
    }
    if (first) release_window(s);
    retire(s);
}

int ConnectionCore::on_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t code) {
    auto s = find_stream(id);
    if (!s) return 0;
    // Example: the stream closes with code 7. If the peer also reset its side with 7 and no stop
    // was noticed, the 7 is put down to that reset. If flush() had already marked the stream as
    // stopped, the same 7 is taken as the stop code.
    if (s->has_send() && !s->reset_sent && !s->all_acked && (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0 &&
        !(s->reset_received.load() && s->reset_code.load() == code && !s->peer_stopped) &&
        !(s->stop_sent && s->local_stop_code == code && !s->peer_stopped)) {
        // The code the stream closed with is the peer's STOP_SENDING code (we did not reset it,
        // and it is not the code of the peer's own reset).
        on_peer_stopped(*s, code);
    }
    s->closed = true;
    if (s->has_send()) {
        // A writer still waiting here was not stopped with a code, so it gets the general text.
        // Its buffer and its window charge are given up as well, as no more acknowledgements will
        // come for them.
        if (s->write_waiter) {
            s->write_waiter->complete(fail(write_error("stream closed")));
            s->write_waiter.reset();
        }
        maybe_complete_stopped(*s);
        s->send_buffer.release();
        release_window(*s);
    }
    if (s->has_recv() && !s->fin_received && !s->reset_received.load()) {
        // Closed without the end of the data (we stopped reading): nothing more will come.
        s->fin_received = true;
        deliver_to_reader(*s);
    }
    retire(*s);
    // retire() may have erased the entry already; erasing the same ID again does nothing. `s`
    // keeps the stream alive up to this point.
    streams_.erase(id);
    return 0;
}

// Called after the events that can complete a stream, and does its work once, guarded by
// `retired`. The erase at the end can drop the table's reference, so callers must hold a shared
// pointer of their own.
void ConnectionCore::retire(StreamCore& s) {
    // A peer-opened stream counts against the limit we advertised until the application is
    // done with it: accepted, read to its end or dropped, and our sending side complete. Only
    // then may the peer open a replacement (the QUIC library leaves this credit to us), so the
    // streams waiting to be accepted, and the data they hold, stay within that limit.
    if (s.local || s.retired || !s.accepted) return;
    // Receiving is done when the end has arrived and the buffer is empty, or when the rest will
    // not be read. A stream with its end received and 10 bytes unread therefore still counts
    // against the limit.
    const bool recv_done = !s.has_recv() || s.stop_sent || s.reset_received.load() ||
                           (s.fin_received && s.recv_buffer.size() == 0);
    const bool send_done = !s.has_send() || s.closed || s.all_acked || s.reset_sent || s.peer_stopped;
    if (!(recv_done && send_done)) return;
    s.retired = true;
    if (conn_ == nullptr) return;
    if (s.bidi) {
        ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
    } else {
        ngtcp2_conn_extend_max_streams_uni(conn_, 1);
    }
    schedule_flush();
    // Nothing of ours is in flight on it any more: forget it. A stream the peer stopped stays
    // until the QUIC library closes it, which is when the peer's code arrives for stopped() and
    // for a pending write.
    const bool awaiting_stop_code = s.peer_stopped && !s.stop_received.load();
    if ((!s.has_send() || s.send_buffer.unacked() == 0) && !awaiting_stop_code) streams_.erase(s.id);
}

// Receiving side -------------------------------------------------------------------------------

void ConnectionCore::credit(StreamCore& s, std::uint64_t consumed) {
    // Returns flow-control credit for consumed bytes. Bytes that a cancelled read put back were
    // credited when they were first read, so that amount is paid off first: with 100 of them and
    // 250 consumed, 150 are returned. Without this the peer would be granted more than the windows
    // allow. A closed stream gets no credit of its own any more, but the connection still does.
    const std::uint64_t owed = std::min(consumed, s.credited_unread);
    s.credited_unread -= owed;
    consumed -= owed;
    if (consumed == 0 || conn_ == nullptr) return;
    if (!s.closed) ngtcp2_conn_extend_max_stream_offset(conn_, s.id, consumed);
    ngtcp2_conn_extend_max_offset(conn_, consumed);
    schedule_flush();
}

// Drops unread data and returns its credit to the connection, leaving out what was credited
// before: of 500 buffered bytes with 200 already credited, 300 are returned. The stream's own
// window is not extended, since no more data is wanted on it. Skipping the connection's share
// would slowly starve the other streams.
void ConnectionCore::discard_received(StreamCore& s) {
    const std::uint64_t n = s.recv_buffer.size() - std::min(s.recv_buffer.size(), s.credited_unread);
    s.credited_unread = 0;
    s.recv_buffer.clear();
    if (n > 0 && conn_ != nullptr) {
        ngtcp2_conn_extend_max_offset(conn_, n);
        schedule_flush();
    }
}

int ConnectionCore::on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data,
                                        std::size_t length) {
    // A missing entry means that the stream has been retired or closed here, while the engine may
    // still deliver data for it. Such data must be credited too, as it counted against the
    // connection's window.
    auto s = find_stream(id);
    if (!s || s->stop_sent || s->recv_released || s->reset_received.load()) {
        // Nobody will read it: give the connection credit straight back.
        if (length > 0) {
            ngtcp2_conn_extend_max_offset(conn_, length);
            if (s && !s->closed) ngtcp2_conn_extend_max_stream_offset(conn_, id, length);
        }
        return 0;
    }
    // Straight into a waiting reader's buffer when nothing is queued before it.
    if (s->recv_buffer.size() == 0 && length > 0) {
        // A read_exact for 10 bytes that has 4 of them and receives 9 takes 6 here and leaves 3
        // for the buffer. A read_chunk with a buffer of 4 bytes takes 4 and leaves 5.
        // deliver_to_reader() completes either read further down.
        if (s->read_exact_waiter && s->read_exact_waiter->pending()) {
            const std::size_t n = std::min(length, s->read_target.size() - s->read_filled);
            std::memcpy(s->read_target.data() + s->read_filled, data, n);
            s->read_filled += n;
            data += n;
            length -= n;
            credit(*s, n);
        } else if (s->read_chunk_waiter && s->read_chunk_waiter->pending()) {
            const std::size_t n = std::min(length, s->read_target.size());
            std::memcpy(s->read_target.data(), data, n);
            s->read_filled = n;
            data += n;
            length -= n;
            credit(*s, n);
        }
    }
    if (length > 0) s->recv_buffer.append(data, length);
    // Noted after the data is stored and before deliver_to_reader() runs, so that a reader gets
    // the last bytes and learns of the end in the same step.
    if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) s->fin_received = true;
    deliver_to_reader(*s);
    retire(*s);
    return 0;
}

namespace {

// A read_exact that the stream's end leaves unfilled fails.
Result<void> exact_end(Result<void> end) {
    return end ? fail(QuorviError::quic_read("stream finished early")) : end;
}

// A read_chunk at the stream's end gives the end-of-stream indication.
Result<std::optional<std::size_t>> chunk_end(const Result<void>& end) {
    if (end) return std::optional<std::size_t>();
    return fail(end.error());
}

}  // namespace

// A cancelled waiter can still sit in the stream. It does not count as pending, so a new read may
// take its place.
bool ConnectionCore::read_pending(const StreamCore& s) {
    return (s.read_exact_waiter && s.read_exact_waiter->pending()) ||
           (s.read_chunk_waiter && s.read_chunk_waiter->pending());
}

// Tells how a read ends that the buffered data cannot satisfy, or gives nothing while more may
// come. The order decides: a reset by the peer or our own stop comes first, and the regular end is
// checked before the loss of the connection. A stream that arrived completely therefore still ends
// normally after the connection has gone.
std::optional<Result<void>> ConnectionCore::read_outcome(const StreamCore& s) const {
    if (s.reset_received.load()) {
        return fail(read_error(fmt::format("stream reset by peer with code {}", s.reset_code.load())));
    }
    if (s.stop_sent) return fail(read_error("stream stopped"));
    if (s.fin_received) return ok();
    if (close_info()) return fail(as_read(connection_error()));
    return std::nullopt;
}

// Moves buffered data into the waiting read and completes it when it is satisfied or the stream
// has ended. The buffer is emptied into the read before read_outcome() is asked, so that an end
// does not cut off data that had arrived before it.
void ConnectionCore::deliver_to_reader(StreamCore& s) {
    if (s.read_exact_waiter) {
        if (!s.read_exact_waiter->pending()) {
            s.read_exact_waiter.reset();
        } else {
            const std::size_t n =
                s.recv_buffer.read(s.read_target.data() + s.read_filled, s.read_target.size() - s.read_filled);
            s.read_filled += n;
            credit(s, n);
            if (s.read_filled == s.read_target.size()) {
                s.read_exact_waiter->complete(ok());
                s.read_exact_waiter.reset();
            } else if (auto end = read_outcome(s)) {
                s.read_exact_waiter->complete(exact_end(std::move(*end)));
                s.read_exact_waiter.reset();
            }
        }
    }
    if (s.read_chunk_waiter) {
        if (!s.read_chunk_waiter->pending()) {
            // read_filled is above 0 when on_recv_stream_data() has just copied into the reader's
            // buffer. A chunk read completes with whatever there is and does not wait for its
            // buffer to fill.
            s.read_chunk_waiter.reset();
        } else if (s.read_filled > 0 || s.recv_buffer.size() > 0) {
            const std::size_t n =
                s.recv_buffer.read(s.read_target.data() + s.read_filled, s.read_target.size() - s.read_filled);
            credit(s, n);
            s.read_chunk_waiter->complete(std::optional<std::size_t>(s.read_filled + n));
            s.read_chunk_waiter.reset();
        } else if (auto end = read_outcome(s)) {
            s.read_chunk_waiter->complete(chunk_end(*end));
            s.read_chunk_waiter.reset();
        }
    }
}

int ConnectionCore::on_stream_reset(std::int64_t id, std::uint64_t code) {
    auto s = find_stream(id);
    if (!s) return 0;
    // The code is stored ahead of the flag, and both ahead of deliver_to_reader(), so that a
    // waiting read fails with this code. Data received but not yet read is dropped, as the peer
    // has given up the stream.
    s->reset_code.store(code);
    s->reset_received.store(true);
    discard_received(*s);
    deliver_to_reader(*s);
    retire(*s);
    return 0;
}

// Takes what is buffered and parks the rest of the request. `buffer` must stay valid until the
// waiter completes, because later packets are copied straight into it. When the stream ends too
// early, the bytes already taken are not put back; that happens for a cancelled read alone.
void ConnectionCore::start_read_exact(const std::shared_ptr<StreamCore>& s, std::span<std::uint8_t> buffer,
                                      WaiterPtr<Result<void>> waiter) {
    if (read_pending(*s)) {
        waiter->complete(fail(read_error("another read is pending on this stream")));
        return;
    }
    if (buffer.empty()) {
        waiter->complete(ok());
        return;
    }
    const std::size_t n = s->recv_buffer.read(buffer.data(), buffer.size());
    credit(*s, n);
    // Taking the last bytes of a stream whose end has arrived can complete it, so this is checked
    // before the outcome is looked at.
    retire(*s);
    if (n == buffer.size()) {
        waiter->complete(ok());
        return;
    }
    if (auto end = read_outcome(*s)) {
        waiter->complete(exact_end(std::move(*end)));
        return;
    }
    s->read_target = buffer;
    s->read_filled = n;
    // A cancelled read takes nothing: what it had gathered goes back to the front of the
    // stream's data (credited already). Runs on the strand before the caller resumes.
    waiter->set_cancel_hook([weak = std::weak_ptr<StreamCore>(s)] {
        auto stream = weak.lock();
        if (!stream || stream->read_filled == 0) return;
        stream->recv_buffer.prepend(stream->read_target.data(), stream->read_filled);
        stream->credited_unread += stream->read_filled;
        stream->read_filled = 0;
    });
    s->read_exact_waiter = std::move(waiter);
}

// Completes as soon as one byte is there. It sets no cancel hook, because data is copied into a
// parked chunk read and the read completed within the same callback; a cancelled one has therefore
// taken nothing that would need to go back.
void ConnectionCore::start_read_chunk(const std::shared_ptr<StreamCore>& s, std::span<std::uint8_t> buffer,
                                      WaiterPtr<Result<std::optional<std::size_t>>> waiter) {
    if (read_pending(*s)) {
        waiter->complete(fail(read_error("another read is pending on this stream")));
        return;
    }
    if (s->recv_buffer.size() > 0) {
        const std::size_t n = s->recv_buffer.read(buffer.data(), buffer.size());
        credit(*s, n);
        retire(*s);
        waiter->complete(std::optional<std::size_t>(n));
        return;
    }
    if (auto end = read_outcome(*s)) {
        waiter->complete(chunk_end(*end));
        return;
    }
    // Checked after the outcome, so that a caller with an empty buffer still learns that the
    // stream has ended. On a live stream it gets 0 bytes at once instead of waiting for data that
    // could not be stored.
    if (buffer.empty()) {
        waiter->complete(std::optional<std::size_t>(0));
        return;
    }
    s->read_target = buffer;
    s->read_filled = 0;
    s->read_chunk_waiter = std::move(waiter);
}

// Asks the peer to stop and gives up reading. The code is kept for on_stream_close(), which must
// not take our own code for one from the peer. The engine is told just while stream and connection
// are live, but buffered data is dropped and waiting reads fail in either case.
void ConnectionCore::stop_sending(const std::shared_ptr<StreamCore>& s, std::uint64_t code) {
    if (s->stop_sent) return;
    s->stop_sent = true;
    s->local_stop_code = code;
    if (!s->closed && conn_ != nullptr && !close_info()) ngtcp2_conn_shutdown_stream_read(conn_, s->id, code);
    discard_received(*s);
    if (s->read_exact_waiter) {
        s->read_exact_waiter->complete(fail(read_error("stream stopped")));
        s->read_exact_waiter.reset();
    }
    if (s->read_chunk_waiter) {
        s->read_chunk_waiter->complete(fail(read_error("stream stopped")));
        s->read_chunk_waiter.reset();
    }
    retire(*s);
    schedule_flush();
}

// The application has dropped its receiving object. If the end or a reset has arrived, there is
// nothing to stop, and dropping the unread data is enough to let the stream retire. Otherwise the
// peer is asked to stop with code 0. recv_released makes on_recv_stream_data() turn away data that
// still arrives.
void ConnectionCore::release_recv(const std::shared_ptr<StreamCore>& s) {
    s->recv_released = true;
    if (s->fin_received || s->reset_received.load()) {
        discard_received(*s);
        retire(*s);
        return;
    }
    stop_sending(s, 0);
}

}  // namespace quorvi::quic::detail
