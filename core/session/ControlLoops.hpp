#pragma once

// The four tasks that carry a session's control traffic and accept its unidirectional streams.
// Each owns what it is given and ends by itself; none refers to the PeerSession.

#include "core/session/SessionQueues.hpp"
#include "core/session/SessionState.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/transport/BackendStreams.hpp"
#include "core/transport/SessionBackend.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

// Close reasons of the session's connection (application code 0).
inline constexpr std::string_view kReasonSessionClosed = "session closed";
inline constexpr std::string_view kReasonControlStreamClosed = "control stream closed";
inline constexpr std::string_view kReasonControlWriteFailed = "control stream write failed";

// Probe answers of one session that may be built and not yet written at the same time; requests
// beyond this are dropped, so a peer cannot make the session hold its echo without bound.
inline constexpr std::size_t kMaxOutstandingProbeAnswers = 4;

struct ControlWriterInputs {
    ControlFrameReceiver queue;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    transport::BackendSendStream stream;
    transport::SessionBackend backend;
};

// Writes the queued frames in queue order; a frame that is not QUIC-only and holds a non-empty
// envelope goes to the bridge when one takes it. Small frames already waiting share one stream
// write. Ends when the queue has finished, or at the first failed write, which closes the
// connection with "control stream write failed".
boost::asio::awaitable<void> run_control_writer(ControlWriterInputs inputs);

struct ControlReaderInputs {
    transport::BackendRecvStream stream;
    transport::SessionBackend backend;
    std::shared_ptr<HostDiagCell> host_diag;
    ControlFrameSender control_tx;
    std::shared_ptr<PendingProbes> pending_probes;
    std::shared_ptr<UpgradeHold> upgrade_hold;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    std::shared_ptr<PendingIceCandidates> pending_candidates;
    BytesSender signal_tx;
    EnvelopeSender incoming_control;
};

// Reads control frames until the stream fails, a frame is refused, or the application drops its
// control receiver; answers probes, completes this side's probes, reacts to WebRTC signalling
// and delivers every other envelope. Its end stops the bridge and closes the connection with
// "control stream closed".
boost::asio::awaitable<void> run_control_reader(ControlReaderInputs inputs);

// Moves signalling frames into the outgoing control queue as QUIC-only items.
boost::asio::awaitable<void> run_signal_forwarder(BytesReceiver signals, ControlFrameSender control_tx);

// Accepts the peer's unidirectional streams and starts one reader task for each, until accepting
// fails (in practice, the connection's end). Never closes the connection.
boost::asio::awaitable<void> run_uni_stream_accept_loop(transport::SessionBackend backend, IncomingSenders senders);

}  // namespace quorvi::session
