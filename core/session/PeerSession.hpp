#pragma once

// One live session with one peer over one QUIC connection, after the handshake admitted it.
//
// A PeerSession is a bundle of handles to bounded queues and small shared state; six tasks on the
// worker pool do all input and output. Its methods may be called from any thread, including the
// application's capture and audio threads; every sending method except send_control and
// send_audio_frame returns without waiting.

#include "core/error/QuorviError.hpp"
#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/VideoFrame.hpp"
#include "core/diagnosis/DiagStage.hpp"
#include "core/diagnosis/LinkDiagReport.hpp"
#include "core/session/DiagnosedLink.hpp"
#include "core/session/HostDiagSnapshot.hpp"
#include "core/transport/LinkTelemetry.hpp"
#include "core/session/SessionQueues.hpp"
#include "core/session/SessionState.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/transport/BackendStreams.hpp"
#include "core/transport/SessionBackend.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

// Everything the peer sends reaches the application through these three receivers. Dropping one
// closes that queue for its producers; dropping `control` ends the session at the next envelope
// that has to be delivered.
struct IncomingChannels {
    EnvelopeReceiver control;  // 256 places
    VideoFrameReceiver video;  // 48 places
    AudioFrameReceiver audio;  // 96 places
};

class PeerSession;

struct SessionLoops {
    std::shared_ptr<PeerSession> session;
    IncomingChannels incoming;
};

// Builds a session from a connected backend and the two halves of the control stream that the
// handshake opened, and starts its six tasks on `pool` (the core's worker pool). `peer_is_web`
// is true only on a host whose client said its OS is "web" (any case). Cannot fail.
SessionLoops spawn_session_loops(const boost::asio::any_io_executor& pool, transport::SessionBackend backend,
                                 transport::BackendSendStream control_send, transport::BackendRecvStream control_recv,
                                 bool peer_is_web, std::string peer_os, std::string peer_name);

class PeerSession : public DiagnosedLink {
    struct Token {};

public:
    struct Parts;
    PeerSession(Token, Parts parts);
    ~PeerSession() override;
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    const std::string& peer_os() const noexcept { return peer_os_; }
    const std::string& peer_name() const noexcept { return peer_name_; }
    const transport::SessionBackend& backend() const noexcept { return backend_; }

    // Encodes the envelope and queues its frame without waiting. Errors: the encoder's (nothing
    // queued); Protocol "control send queue full or closed" (the frame is dropped).
    Result<void> try_send_control(const protocol::ControlEnvelope& envelope);
    // The same, waiting for room. Error on a closed queue: Protocol "control send stream closed".
    boost::asio::awaitable<Result<void>> send_control(protocol::ControlEnvelope envelope);

    // Errors: the frame's size error; Protocol "audio send queue full or closed".
    Result<void> try_send_audio_frame(const protocol::AudioFrame& frame);
    // Waits for room. Error on a closed queue: Protocol "audio send stream closed".
    boost::asio::awaitable<Result<void>> send_audio_frame(protocol::AudioFrame frame);

    // Error: Protocol "video send queue full or closed".
    Result<void> try_send_video_frame(const protocol::VideoFrame& frame);

    // The host's per-frame entry: 0 when the frame was queued or handed to the keyframe retry
    // task (spawned on `pool`), 1 (congestion) when it was dropped. Delta frames of a window that
    // lost a frame are refused, without being encoded, until a keyframe of it is submitted; at
    // most one keyframe waits in the background at a time.
    static std::uint8_t submit_video_frame_realtime(const std::shared_ptr<PeerSession>& session,
                                                    const boost::asio::any_io_executor& pool,
                                                    const protocol::VideoFrame& frame);

    // Stops the WebRTC bridge, if any, and closes the connection with code 0 and "session
    // closed". Never fails; calling it again has no further effect. Does not wait for the tasks.
    void close();

    // The facts this side reports in its probe answers from now on.
    void set_host_diag_snapshot(HostDiagSnapshot snapshot);

    // Sends one diagnosis probe asking for `echo_bytes` of echo and waits at most `timeout` (from
    // the moment it was queued) for the answer. Nothing when the request could not be queued,
    // no answer came in time, or the session ended. Safe from a caller on any executor, a
    // multi-threaded one included. A cancelled caller gets operation_aborted at once; the probe's
    // entry is still taken back at its deadline.
    boost::asio::awaitable<std::optional<DiagProbeOutcome>> send_single_diag_probe(
        std::uint32_t echo_bytes, std::chrono::milliseconds timeout) override;

    // The link: the bridge's while a bridge gives one, else the QUIC connection's.
    transport::LinkTelemetry link_telemetry() const override;
    transport::TransportDetails detailed_transport_metrics() const override;
    bool is_lan_connection() const override { return backend_.kind() == transport::BackendKind::Lan; }

    // Measures the session's link (round trips, loss, downlink rate, host facts) and reports it;
    // see run_link_series. `host_name` and `host_os` are what the caller already knows of the
    // host (empty on the live session). Never fails: what cannot be measured stays zero.
    static boost::asio::awaitable<diagnosis::LinkDiagReport> run_link_diagnostics(
        std::shared_ptr<PeerSession> session, std::string host_name, std::string host_os, std::uint32_t handshake_ms,
        bool is_live_session, bool same_subnet, diagnosis::ProgressEmitter progress);

    // Shared state, for the WebRTC offer acceptance and for inspection.
    const std::shared_ptr<WebRtcBridgeSlot>& webrtc_bridge() const noexcept { return bridge_; }
    const WindowIdSet& awaiting_keyframe() const noexcept { return *awaiting_keyframe_; }
    const WindowIdSet& congested_windows() const noexcept { return *congested_windows_; }
    std::optional<UpgradeHold::Clock::time_point> webrtc_upgrade_hold() const { return upgrade_hold_->get(); }
    bool keyframe_retry_pending() const noexcept { return keyframe_retry_pending_.load(); }
    std::size_t pending_probe_count() const { return pending_probes_->size(); }

private:
    friend SessionLoops spawn_session_loops(const boost::asio::any_io_executor&, transport::SessionBackend,
                                            transport::BackendSendStream, transport::BackendRecvStream, bool,
                                            std::string, std::string);

    std::optional<transport::LinkTelemetry> bridge_telemetry() const;
    static boost::asio::awaitable<void> retry_keyframe(std::shared_ptr<PeerSession> session,
                                                       protocol::SharedBytes frame);

    std::string peer_os_;
    std::string peer_name_;
    transport::SessionBackend backend_;
    std::shared_ptr<WebRtcBridgeSlot> bridge_;
    ControlFrameSender control_tx_;
    BytesSender video_tx_;
    BytesSender audio_tx_;
    std::shared_ptr<WindowIdSet> awaiting_keyframe_;
    std::shared_ptr<WindowIdSet> congested_windows_;
    std::shared_ptr<HostDiagCell> host_diag_;
    std::shared_ptr<PendingProbes> pending_probes_;
    std::shared_ptr<UpgradeHold> upgrade_hold_;
    std::atomic<std::uint64_t> next_probe_id_{1};
    std::atomic<bool> keyframe_retry_pending_{false};
};

struct PeerSession::Parts {
    std::string peer_os;
    std::string peer_name;
    transport::SessionBackend backend;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    ControlFrameSender control_tx;
    BytesSender video_tx;
    BytesSender audio_tx;
    std::shared_ptr<WindowIdSet> awaiting_keyframe;
    std::shared_ptr<WindowIdSet> congested_windows;
    std::shared_ptr<HostDiagCell> host_diag;
    std::shared_ptr<PendingProbes> pending_probes;
    std::shared_ptr<UpgradeHold> upgrade_hold;
};

}  // namespace quorvi::session
