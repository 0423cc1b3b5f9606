#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/AsyncWaiter.hpp"
#include "core/transport/quic/BufferPool.hpp"
#include "core/transport/quic/ConnectionStats.hpp"
#include "core/transport/quic/PacketIo.hpp"
#include "core/transport/quic/QuicConfig.hpp"
#include "core/transport/quic/QuicConnection.hpp"
#include "core/transport/quic/StreamCore.hpp"
#include "core/transport/quic/TlsSession.hpp"

namespace quorvi::quic::detail {

class EndpointCore;
class ConnectionCore;

// What the application holds: closes the connection (code 0) when the last holder lets go.
class ConnectionHandle {
public:
    explicit ConnectionHandle(std::shared_ptr<ConnectionCore> core) : core(std::move(core)) {}
    ~ConnectionHandle();
    ConnectionHandle(const ConnectionHandle&) = delete;
    ConnectionHandle& operator=(const ConnectionHandle&) = delete;
    const std::shared_ptr<ConnectionCore> core;
};

// One QUIC connection on the endpoint's strand: the ngtcp2 state, its TLS session, its streams
// and the packet writer. Public-facing calls are marked "any thread"; everything else runs on
// the strand.
class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCidLength = 16;

    // A client connection to `remote`; send its first flight with flush().
    static Result<std::shared_ptr<ConnectionCore>> create_client(std::shared_ptr<EndpointCore> endpoint,
                                                                 const sockaddr* remote, socklen_t remote_length,
                                                                 ClientConfig config);
    // A server connection for the client's first Initial packet (header `hd`), answering from
    // `local`, the address that Initial was sent to (null: the endpoint's own address);
    // `original_dcid` is the connection ID of the client's Initial before a Retry, when there was
    // one.
    static Result<std::shared_ptr<ConnectionCore>> create_server(std::shared_ptr<EndpointCore> endpoint,
                                                                 const sockaddr* remote, socklen_t remote_length,
                                                                 const sockaddr* local, socklen_t local_length,
                                                                 const ngtcp2_pkt_hd& hd,
                                                                 const ngtcp2_cid* original_dcid,
                                                                 const ServerConfig& config);
    ~ConnectionCore();
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    const Strand& strand() const noexcept { return strand_; }
    bool is_server() const noexcept { return server_; }

    // Packet input; the caller flushes afterwards.
    void on_packet(const sockaddr* remote, socklen_t remote_length, const std::uint8_t* data, std::size_t length,
                   ngtcp2_tstamp now);
    // Writes whatever is due: stream data, acknowledgements, control frames.
    void flush();
    // The socket accepts packets again after a would-block.
    void on_writable();

    // Operations (strand).
    // The waiter gets the connection once it is established (a dialled connection, or one
    // accepted through an attempt), or its failure.
    void start_connect(WaiterPtr<Result<Connection>> waiter);
    // Hands the established connection to the waiter of start_connect; false without one.
    bool complete_connect();
    void start_open(bool bidi, WaiterPtr<Result<BidiStream>> bidi_waiter, WaiterPtr<Result<SendStream>> uni_waiter,
                    std::shared_ptr<ConnectionHandle> handle);
    void start_accept(bool bidi, WaiterPtr<Result<BidiStream>> bidi_waiter, WaiterPtr<Result<RecvStream>> uni_waiter,
                      std::shared_ptr<ConnectionHandle> handle);
    void start_closed(WaiterPtr<QuorviError> waiter);
    void close(std::uint64_t code, std::string_view reason);

    void start_write(const std::shared_ptr<StreamCore>& stream, std::span<const std::uint8_t> data,
                     WaiterPtr<Result<void>> waiter);
    void finish(const std::shared_ptr<StreamCore>& stream);
    void reset(const std::shared_ptr<StreamCore>& stream, std::uint64_t code);
    void start_stopped(const std::shared_ptr<StreamCore>& stream, WaiterPtr<Result<std::uint64_t>> waiter);
    void release_send(const std::shared_ptr<StreamCore>& stream);
    void start_read_exact(const std::shared_ptr<StreamCore>& stream, std::span<std::uint8_t> buffer,
                          WaiterPtr<Result<void>> waiter);
    void start_read_chunk(const std::shared_ptr<StreamCore>& stream, std::span<std::uint8_t> buffer,
                          WaiterPtr<Result<std::optional<std::size_t>>> waiter);
    void stop_sending(const std::shared_ptr<StreamCore>& stream, std::uint64_t code);
    void release_recv(const std::shared_ptr<StreamCore>& stream);

    // Any thread.
    std::optional<CloseInfo> close_info() const;
    ConnectionStats stats() const;
    Result<std::vector<std::uint8_t>> export_keying_material(std::string_view label,
                                                             std::span<const std::uint8_t> context,
                                                             std::size_t length) const;
    // Fixed once the handshake is done (before the application sees the connection).
    const std::vector<std::uint8_t>& peer_certificate() const noexcept { return peer_certificate_; }
    const std::string& alpn() const noexcept { return alpn_; }
    boost::asio::ip::udp::endpoint local_address() const;

    // The application's handle (one per connection; made on first use).
    std::shared_ptr<ConnectionHandle> make_handle();

    // The io_context is going away: drops every pending operation without running it.
    void abandon();

    // The endpoint forgot this connection's IDs; release the QUIC state.
    void destroy();
    bool destroyed() const noexcept { return conn_ == nullptr; }
    void registered_cids_push(const std::uint8_t* data, std::size_t length) { cids_.emplace_back(data, data + length); }

    // ngtcp2 callbacks (static trampolines live in the .cpp).
    int on_recv_stream_data(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t length);
    int on_acked_stream_data(std::int64_t id, std::uint64_t offset, std::uint64_t length);
    int on_stream_open(std::int64_t id);
    int on_stream_close(std::uint32_t flags, std::int64_t id, std::uint64_t code);
    int on_stream_reset(std::int64_t id, std::uint64_t code);
    int on_extend_max_local_streams(bool bidi);
    void on_extend_max_stream_data();
    int on_new_connection_id(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
    int on_remove_connection_id(const ngtcp2_cid* cid);
    int on_handshake_completed();
    int on_recv_crypto_data(ngtcp2_crypto_level level, std::uint64_t offset, const std::uint8_t* data,
                            std::size_t length);
    int on_verify_peer();
    void on_stateless_reset() { stateless_reset_ = true; }
    void on_qlog(const void* data, std::size_t length);
    ngtcp2_conn* native() const noexcept { return conn_; }

private:
    enum class State { Handshaking, Established, Closing, Draining, Closed };

    ConnectionCore(std::shared_ptr<EndpointCore> endpoint, bool server, TransportSettings settings);
    Result<void> init_paths(const sockaddr* remote, socklen_t remote_length, const sockaddr* local = nullptr,
                            socklen_t local_length = 0);
    // Hands packets to the endpoint's packet I/O, sent from our side of the path.
    PacketIo::SendStatus send_from_local(const sockaddr* to, socklen_t to_length, const std::uint8_t* data,
                                         std::size_t segment, std::size_t count, std::size_t total);
    void fill_settings(ngtcp2_settings& settings, ngtcp2_tstamp now) const;
    void fill_params(ngtcp2_transport_params& params) const;
    Result<void> finish_init(ngtcp2_tstamp now);

    std::shared_ptr<StreamCore> find_stream(std::int64_t id) const;
    std::shared_ptr<StreamCore> add_stream(std::int64_t id, bool local, bool bidi);
    void schedule_flush();
    void make_ready(const std::shared_ptr<StreamCore>& stream);
    void fill_send_buffer(StreamCore& stream);
    std::uint64_t stream_room(const StreamCore& stream) const;
    void serve_window_waiters();
    static bool read_pending(const StreamCore& stream);
    // What a reader waiting for more of `stream` gets: nothing while data may still come,
    // success once the peer finished the stream, the failure once no more can come (reset,
    // stopped, connection end).
    std::optional<Result<void>> read_outcome(const StreamCore& stream) const;
    void deliver_to_reader(StreamCore& stream);
    void credit(StreamCore& stream, std::uint64_t consumed);
    void discard_received(StreamCore& stream);
    void retry_open_waiters();
    void hand_over_incoming(bool bidi);
    void maybe_complete_stopped(StreamCore& stream);
    void on_peer_stopped(StreamCore& stream, std::optional<std::uint64_t> code);
    void retire(StreamCore& stream);

    bool send_packets(const std::uint8_t* data, std::size_t segment, std::size_t count, std::size_t total,
                      const ngtcp2_addr& remote);
    void arm_timer();
    void on_timer();
    void handle_liberr(int rv, ngtcp2_tstamp now);
    void enter_closing(const ngtcp2_connection_close_error& error, CloseInfo info, ngtcp2_tstamp now);
    void enter_draining(CloseInfo info);
    void terminate(CloseInfo info);
    void finish_termination();
    // The idle timeout both sides agreed on (the smaller one when both set one); 0 when neither
    // did.
    ngtcp2_duration agreed_idle_timeout() const;
    void release_window(StreamCore& stream);
    void fail_stream_ops(StreamCore& stream);
    QuorviError connection_error() const;
    QuorviError read_error(std::string_view detail) const;
    QuorviError write_error(std::string_view detail) const;
    void update_stats();

    std::shared_ptr<EndpointCore> endpoint_;
    Strand strand_;
    const bool server_;
    const TransportSettings settings_;
    State state_ = State::Handshaking;

    ngtcp2_conn* conn_ = nullptr;
    TlsSession tls_;
    ngtcp2_crypto_conn_ref conn_ref_{};
    mutable std::recursive_mutex tls_mutex_;  // the TLS session: crypto data on the strand vs. the exporter
    bool handshake_done_ = false;
    std::optional<std::string> local_failure_;
    CertificateVerifier verifier_;
    // The certificate a client presents: GnuTLS refers to it without owning it.
    std::shared_ptr<const TlsCredentials> client_credentials_;
    std::optional<std::string> verify_failure_;
    std::vector<std::string> offered_alpn_;
    std::vector<std::uint8_t> peer_certificate_;
    std::string alpn_;

    sockaddr_storage local_addr_{};
    socklen_t local_addr_length_ = 0;
    sockaddr_storage remote_addr_{};
    socklen_t remote_addr_length_ = 0;
    std::vector<std::vector<std::uint8_t>> cids_;  // our IDs the endpoint routes to us

    BufferPool pool_;
    std::unordered_map<std::int64_t, std::shared_ptr<StreamCore>> streams_;
    std::deque<std::shared_ptr<StreamCore>> ready_;
    std::vector<std::shared_ptr<StreamCore>> blocked_;
    std::deque<std::shared_ptr<StreamCore>> window_waiters_;
    std::uint64_t unacked_ = 0;  // bytes handed over by writers and not yet acknowledged

    std::deque<std::shared_ptr<StreamCore>> incoming_bidi_;
    std::deque<std::shared_ptr<StreamCore>> incoming_uni_;
    struct BidiAcceptor {
        WaiterPtr<Result<BidiStream>> waiter;
        std::shared_ptr<ConnectionHandle> handle;
    };
    struct UniAcceptor {
        WaiterPtr<Result<RecvStream>> waiter;
        std::shared_ptr<ConnectionHandle> handle;
    };
    struct UniOpener {
        WaiterPtr<Result<SendStream>> waiter;
        std::shared_ptr<ConnectionHandle> handle;
    };
    std::deque<BidiAcceptor> bidi_acceptors_;
    std::deque<UniAcceptor> uni_acceptors_;
    std::deque<BidiAcceptor> bidi_openers_;
    std::deque<UniOpener> uni_openers_;
    bool open_retry_due_ = false;
    std::vector<WaiterPtr<QuorviError>> closed_waiters_;
    WaiterPtr<Result<Connection>> connect_waiter_;
    std::weak_ptr<ConnectionHandle> handle_;

    boost::asio::steady_timer timer_;
    ngtcp2_tstamp timer_expiry_ = UINT64_MAX;
    bool timer_armed_ = false;
    bool flush_scheduled_ = false;
    bool in_flush_ = false;

    std::vector<std::uint8_t> tx_buffer_;
    struct PendingSend {
        std::size_t segment = 0, count = 0, total = 0;
        sockaddr_storage to{};
        socklen_t to_length = 0;
    };
    std::optional<PendingSend> pending_send_;  // packets the socket refused (would block)
    std::vector<std::uint8_t> close_packet_;
    std::uint64_t close_packets_resent_ = 0;
    std::uint64_t packets_since_close_ = 0;
    bool stateless_reset_ = false;
    ngtcp2_tstamp close_deadline_ = UINT64_MAX;
    ngtcp2_tstamp farewell_until_ = 0;  // until when the endpoint answers with our close packet

    mutable std::mutex info_mutex_;
    std::optional<CloseInfo> close_info_;
    ConnectionStats stats_;
    std::uint64_t packets_sent_ = 0, packets_received_ = 0, bytes_sent_ = 0, bytes_received_ = 0;
    std::uint64_t packets_lost_ = 0;
};

// Display text of a connection's end, as carried in QuorviError details.
std::string describe_close(const CloseInfo& info);

}  // namespace quorvi::quic::detail
