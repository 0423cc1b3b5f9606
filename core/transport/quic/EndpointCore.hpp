#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <ngtcp2/ngtcp2.h>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/AsyncWaiter.hpp"
#include "core/transport/quic/AttemptCore.hpp"
#include "core/transport/quic/ClosedConnectionTable.hpp"
#include "core/transport/quic/HandshakeGate.hpp"
#include "core/transport/quic/QuicAttempt.hpp"
#include "core/transport/quic/QuicConfig.hpp"
#include "core/transport/quic/QuicConnection.hpp"
#include "core/transport/quic/PacketIo.hpp"

namespace quorvi::quic::detail {

class ConnectionCore;

// What an accept that its caller cancelled completes with.
inline Result<Connection> cancelled_accept() { return fail(QuorviError::quic_connection("accept cancelled")); }
class EndpointCore;

// What the application holds: when the last holder lets go, the endpoint stops accepting and
// closes its socket once its connections are gone.
class EndpointHandle {
public:
    explicit EndpointHandle(std::shared_ptr<EndpointCore> core) : core(std::move(core)) {}
    ~EndpointHandle();
    EndpointHandle(const EndpointHandle&) = delete;
    EndpointHandle& operator=(const EndpointHandle&) = delete;
    const std::shared_ptr<EndpointCore> core;
};

// The packet I/O (a UDP socket, or a layer of the caller's) and the connections on it, all on one strand: receives batches, routes each
// packet by destination connection ID, accepts new server connections (or yields them as
// attempts first), answers unknown connections with stateless resets and unknown versions with
// version negotiation.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
public:
    static Result<std::shared_ptr<EndpointCore>> create(const boost::asio::any_io_executor& executor,
                                                        EndpointConfig config);
    // On packet I/O of the caller's (the UDP socket is one kind).
    static Result<std::shared_ptr<EndpointCore>> create(const boost::asio::any_io_executor& executor,
                                                        std::unique_ptr<PacketIo> io,
                                                        std::optional<ServerConfig> server);
    ~EndpointCore();

    const Strand& strand() const noexcept { return strand_; }
    const boost::asio::ip::udp::endpoint& local_address() const noexcept { return local_; }
    std::size_t connection_count() const noexcept { return connection_count_.load(std::memory_order_relaxed); }
    // Fixed at creation (any thread).
    bool yields_attempts() const noexcept { return server_ && server_->attempts; }

    // Starts the receive loop (once, after create).
    void start();

    // Operations (strand).
    void start_connect(boost::asio::ip::udp::endpoint remote, ClientConfig config,
                       WaiterPtr<Result<Connection>> waiter);
    void start_accept(WaiterPtr<Result<Connection>> waiter);
    void start_accept_attempt(WaiterPtr<Result<Attempt>> waiter);
    void accept_attempt(const std::shared_ptr<AttemptCore>& attempt, WaiterPtr<Result<Connection>> waiter);
    void refuse_attempt(const std::shared_ptr<AttemptCore>& attempt);
    void start_wait_idle(WaiterPtr<bool> waiter);
    void close(std::uint64_t code, std::string reason);
    void release();

    // For connections (strand).
    PacketIo& packet_io() noexcept { return *io_; }
    // A fresh connection ID with its stateless-reset token, routed to `conn`.
    void new_cid(ngtcp2_cid& cid, std::uint8_t* token, std::size_t length, const std::shared_ptr<ConnectionCore>& conn);
    void route_cid(const std::uint8_t* data, std::size_t length, const std::shared_ptr<ConnectionCore>& conn);
    void unroute_cid(const std::uint8_t* data, std::size_t length);
    void reset_token(const ngtcp2_cid& cid, std::uint8_t* token) const;
    void wait_writable(const std::shared_ptr<ConnectionCore>& conn);
    void on_established(const std::shared_ptr<ConnectionCore>& conn);
    void on_destroyed(ConnectionCore* conn);
    // A connection past its closing period: its peer is answered with `close_packet` until
    // `until` (see ClosedConnectionTable).
    void remember_closed(std::span<const std::vector<std::uint8_t>> cids, std::span<const std::uint8_t> close_packet,
                         ngtcp2_tstamp until);

    // The io_context destroyed the pending receive without running it: nothing runs any more.
    // Lets go of every connection (they and the endpoint would otherwise keep each other).
    void abandon();

private:
    explicit EndpointCore(const boost::asio::any_io_executor& executor);
    struct LoopGuard;
    void receive(std::shared_ptr<LoopGuard> guard);
    void on_readable();
    void on_packet(const sockaddr* from, socklen_t from_length, const std::uint8_t* data, std::size_t length,
                   ngtcp2_tstamp now);
    // Sends a packet that answers the datagram in hand (or, in refuse_attempt, the attempt's
    // Initial) from the address that datagram was sent to.
    void send_reply(const sockaddr* to, socklen_t to_length, const std::uint8_t* packet, std::size_t length);
    void send_stateless_reset(const std::uint8_t* dcid, std::size_t dcid_length, std::size_t packet_length,
                              const sockaddr* to, socklen_t to_length, ngtcp2_tstamp now);
    void send_version_negotiation(const ngtcp2_version_cid& vc, const sockaddr* to, socklen_t to_length);
    void accept_initial(const sockaddr* from, socklen_t from_length, const std::uint8_t* data, std::size_t length,
                        ngtcp2_tstamp now);
    void send_retry(const ngtcp2_pkt_hd& hd, const sockaddr* to, socklen_t to_length, ngtcp2_tstamp now);
    // CONNECTION_CLOSE in an Initial, answering a client Initial of `version` from `client_scid`
    // to `client_dcid`.
    void send_refusal(std::uint32_t version, const ngtcp2_cid& client_scid, const ngtcp2_cid& client_dcid,
                      std::uint64_t error, const sockaddr* to, socklen_t to_length);
    void queue_attempt(const sockaddr* from, socklen_t from_length, const std::uint8_t* data, std::size_t length,
                       const ngtcp2_pkt_hd& hd, const HandshakeGate::Admission& admission, ngtcp2_tstamp now);
    void serve_attempt_acceptors();
    void end_attempt(const std::shared_ptr<AttemptCore>& attempt, std::string why);
    void refuse_all_attempts();
    void arm_attempt_timer();
    void expire_attempts();
    void touch(const std::shared_ptr<ConnectionCore>& conn);
    void flush_touched();
    void maybe_shut_down();
    void complete_idle_waiters();

    Strand strand_;
    std::unique_ptr<PacketIo> io_;
    boost::asio::ip::udp::endpoint local_;
    std::optional<ServerConfig> server_;
    std::optional<HandshakeGate> gate_;  // servers only
    std::array<std::uint8_t, 32> reset_secret_{};

    std::unordered_map<std::string, std::shared_ptr<ConnectionCore>> by_cid_;
    ClosedConnectionTable closed_;
    std::unordered_set<std::shared_ptr<ConnectionCore>> connections_;
    std::atomic<std::size_t> connection_count_{0};
    std::deque<std::shared_ptr<ConnectionCore>> accept_queue_;
    std::deque<WaiterPtr<Result<Connection>>> acceptors_;
    std::deque<std::shared_ptr<AttemptCore>> attempts_;  // undecided, oldest first
    std::unordered_map<std::string, AttemptCore*> attempt_by_dcid_;
    std::size_t queued_attempts_ = 0;  // undecided and not yet handed out
    std::deque<WaiterPtr<Result<Attempt>>> attempt_acceptors_;
    boost::asio::steady_timer attempt_timer_;
    ngtcp2_tstamp attempt_timer_expiry_ = UINT64_MAX;
    std::vector<WaiterPtr<bool>> idle_waiters_;
    std::vector<std::shared_ptr<ConnectionCore>> touched_;
    // The local address of the datagram in hand (length 0: unknown, the system chooses).
    sockaddr_storage reply_source_{};
    socklen_t reply_source_length_ = 0;
    std::vector<std::shared_ptr<ConnectionCore>> write_blocked_;
    bool write_wait_pending_ = false;
    bool closing_ = false;   // close() was called
    bool released_ = false;  // no application handle is left
    bool shut_down_ = false;
    ngtcp2_tstamp reset_window_start_ = 0;
    unsigned resets_in_window_ = 0;
};

ngtcp2_tstamp now_timestamp();

}  // namespace quorvi::quic::detail
