#pragma once

// The host's accept loop on its LAN endpoint (bound with HostAcceptMode::Attempts; on any other
// endpoint the loop ends at once): every client attempt takes one of `max_concurrent` permits,
// at most `max_per_source` of them from one address, and is admitted in a task of its own, under
// a deadline that covers the QUIC handshake, waiting for the control stream and the whole
// admission; a client must also have sent its whole Hello within `hello_timeout` of its QUIC
// handshake. An attempt that finds no free permit (or whose address holds its share) is refused
// at once (CONNECTION_REFUSED), never queued. A connection still in its handshake when a deadline
// passes is closed with code 0 and "handshake aborted". The permit is given back when the
// admission ends, whatever its outcome.

#include "core/error/QuorviError.hpp"
#include "core/handshake/HostHandshake.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::handshake {

struct HostAcceptSettings {
    std::chrono::milliseconds handshake_timeout = kHostHandshakeTimeout;
    std::size_t max_concurrent = 32;
    // Permits one client address holds at most (IPv4-mapped addresses count as IPv4).
    std::size_t max_per_source = kHostPermitsPerSource;
    // From the end of the QUIC handshake to the whole Hello read.
    std::chrono::milliseconds hello_timeout = kHostHelloTimeout;
    // When given: once it reads false, the next attempt is refused and the loop ends.
    std::shared_ptr<const std::atomic<bool>> running;
};

// The outcome of one accepted attempt: the admitted session, or why it was not admitted
// (a refusal's user text, a failed QUIC handshake, a protocol error, "host handshake timed
// out", ...).
using AdmissionHandler = std::function<void(const boost::asio::ip::udp::endpoint& client,
                                            Result<HostHandshakeResult> outcome)>;

// What each handshake admits by, taken by the connection's task when it starts (the host may
// change its trust list meanwhile).
using AdmissionSource = std::function<HostAdmission()>;

// What happens with an outcome while the attempt still holds its permit (a host that keeps a
// connection for a while after its handshake, and wants it counted, does it here). Runs as part
// of the connection's task; the permit is given back when it completes.
using AdmissionTask = std::function<boost::asio::awaitable<void>(boost::asio::ip::udp::endpoint client,
                                                                 Result<HostHandshakeResult> outcome)>;

// Accepts until the endpoint is closed (or `settings.running` goes false), as
// run_lan_accept_loop does, with `on_outcome` run under the attempt's permit.
boost::asio::awaitable<void> run_lan_accept_tasks(quic::Endpoint endpoint, AdmissionSource admission,
                                                  HostAcceptSettings settings, AdmissionTask on_outcome);

// Accepts until the endpoint is closed. `on_outcome` is called once per connection, from that
// connection's task, on any thread of the executor; an admitted session is the handler's to
// keep or close. Handshakes still running when the loop ends finish on their own.
boost::asio::awaitable<void> run_lan_accept_loop(quic::Endpoint endpoint, AdmissionSource admission,
                                                 HostAcceptSettings settings, AdmissionHandler on_outcome);

}  // namespace quorvi::handshake
