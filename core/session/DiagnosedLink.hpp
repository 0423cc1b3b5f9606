#pragma once

// What a link measurement series needs of a session: one probe and its answer, and the link's
// descriptions. PeerSession provides it; the series depends on nothing else of the session.

#include "core/transport/LinkTelemetry.hpp"
#include "core/protocol/Messages.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

// A probe's answer and the round-trip time measured for it.
struct DiagProbeOutcome {
    protocol::DiagProbeResponse response;
    std::chrono::microseconds rtt{0};
};

class DiagnosedLink {
public:
    virtual ~DiagnosedLink() = default;

    // One probe asking for `echo_bytes` of echo; nothing when no answer came within `timeout`
    // or the probe could not be sent. May run several at once.
    virtual boost::asio::awaitable<std::optional<DiagProbeOutcome>> send_single_diag_probe(
        std::uint32_t echo_bytes, std::chrono::milliseconds timeout) = 0;
    virtual transport::LinkTelemetry link_telemetry() const = 0;
    virtual transport::TransportDetails detailed_transport_metrics() const = 0;
    // The connection is one of the LAN QUIC endpoint (not a peer-to-peer one).
    virtual bool is_lan_connection() const = 0;
    // The clock the bandwidth bursts are timed by.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

}  // namespace quorvi::session
