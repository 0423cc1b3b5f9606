#pragma once

// A link diagnosis's measurement together with this machine's NAT label: the measurement series
// of a session and, unless the label is already known, the STUN NAT probe, run side by side.

#include "core/diagnosis/DiagStage.hpp"
#include "core/diagnosis/LinkDiagReport.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

class PeerSession;

struct LinkMeasurement {
    diagnosis::LinkDiagReport report;  // as PeerSession::run_link_diagnostics returns it
    std::string nat_label;             // "cone", "symmetric", "udp_blocked" or "unknown"
};

// Runs PeerSession::run_link_diagnostics with these inputs and, at the same time in the same
// task, finds the NAT label: `known_nat_label` when given (then no STUN request is sent), else
// the label of a STUN probe from any free port. Neither waits for the other; it returns when
// both have finished. Never fails.
boost::asio::awaitable<LinkMeasurement> measure_link_with_nat_label(
    std::shared_ptr<PeerSession> session, std::string host_name, std::string host_os, std::uint32_t handshake_ms,
    bool is_live_session, bool same_subnet, diagnosis::ProgressEmitter progress,
    std::optional<std::string> known_nat_label);

}  // namespace quorvi::session
