#pragma once

// What connect --diagnose does with its diagnostic-only session: the link measurement series,
// with one log line per stage as the stage begins, and the report as one line of JSON.

#include "core/session/PeerSession.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::cli {

// The handshake time of a report: whole milliseconds since the diagnosis began, at most 99999.
std::uint32_t diagnosis_handshake_ms(std::chrono::steady_clock::time_point started);

// Logs a stage text ("stage:handshake", "stage:latency", ...) as its own line.
void log_stage(std::string_view stage_text);

// Measures the session's link and prints the report's JSON on its own line. `host_name` and
// `host_os` are the host's from its HelloAck. What the host sends meanwhile is read and dropped,
// so the session stays up; the session is left open for the caller to close.
boost::asio::awaitable<void> diagnose_session(std::shared_ptr<session::PeerSession> session,
                                             session::IncomingChannels incoming, std::string host_name,
                                             std::string host_os, std::uint32_t handshake_ms);

}  // namespace quorvi::cli
