/*
 * Wires a session together and gives the application its sending side. spawn_session_loops creates
 * the queues and shared state and divides them between the tasks it starts, the PeerSession and
 * the IncomingChannels. The sending methods encode first and then push the bytes into a queue that
 * a task drains, so a refused push means a full or closed queue. For live video,
 * submit_video_frame_realtime also remembers per window, in sets shared with the video sender,
 * that deltas are useless until a keyframe.
 */
#include "core/session/PeerSession.hpp"

#include "core/session/ControlLoops.hpp"
#include "core/session/MediaSenders.hpp"

#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using protocol::ControlEnvelope;
using protocol::SharedBytes;

namespace {

// Counted from the start of the session: one built at t = 10.0 s holds until t = 11.6 s unless the
// hold is cleared or set anew before.
constexpr auto kWebPeerUpgradeHold = std::chrono::milliseconds(1600);

bool is_webrtc_signal(const ControlEnvelope& envelope) {
    return std::holds_alternative<protocol::WebRtcSignal>(envelope.payload);
}

}  // namespace

SessionLoops spawn_session_loops(const asio::any_io_executor& pool, transport::SessionBackend backend,
                                 transport::BackendSendStream control_send, transport::BackendRecvStream control_recv,
                                 bool peer_is_web, std::string peer_os, std::string peer_name) {
    auto [in_control_tx, in_control_rx] = make_bounded_queue<ControlEnvelope>(kIncomingControlCapacity);
    auto [in_video_tx, in_video_rx] = make_bounded_queue<protocol::VideoFrame>(kIncomingVideoCapacity);
    auto [in_audio_tx, in_audio_rx] = make_bounded_queue<protocol::AudioFrame>(kIncomingAudioCapacity);
    auto [control_tx, control_rx] = make_bounded_queue<OutgoingControl>(kOutgoingControlCapacity);
    auto [video_tx, video_rx] = make_bounded_queue<SharedBytes>(kOutgoingVideoCapacity);
    auto [audio_tx, audio_rx] = make_bounded_queue<SharedBytes>(kOutgoingAudioCapacity);

    auto awaiting_keyframe = std::make_shared<WindowIdSet>();
    auto congested_windows = std::make_shared<WindowIdSet>();
    auto bridge = std::make_shared<WebRtcBridgeSlot>();
    auto host_diag = std::make_shared<HostDiagCell>(HostDiagSnapshot::make_default());
    auto pending_probes = std::make_shared<PendingProbes>();
    auto upgrade_hold = std::make_shared<UpgradeHold>();
    // Set before the media senders start, so that they find the hold in place at their first
    // frame. For other peers it stays empty.
    if (peer_is_web) upgrade_hold->set(UpgradeHold::Clock::now() + kWebPeerUpgradeHold);
    auto [signal_tx, signal_rx] = make_bounded_queue<SharedBytes>(kSignalCapacity);

    asio::co_spawn(pool, run_signal_forwarder(std::move(signal_rx), control_tx), asio::detached);
    // The stream's sending half moves into this one task; other producers go through copies of
    // control_tx, which keeps whole frames from interleaving.
    asio::co_spawn(pool,
                   run_control_writer(ControlWriterInputs{std::move(control_rx), bridge, std::move(control_send), backend}),
                   asio::detached);
    start_media_senders(
        pool, VideoSenderInputs{backend, std::move(video_rx), awaiting_keyframe, congested_windows, bridge, upgrade_hold},
        AudioSenderInputs{backend, std::move(audio_rx), bridge, upgrade_hold});
    // in_control_tx is copied here and moved into the accept loop below, so these two starts
    // cannot swap places without also swapping copy and move.
    asio::co_spawn(pool,
                   run_control_reader(ControlReaderInputs{std::move(control_recv), backend, host_diag, control_tx,
                                                          pending_probes, upgrade_hold, bridge,
                                                          std::make_shared<PendingIceCandidates>(), std::move(signal_tx),
                                                          in_control_tx}),
                   asio::detached);
    asio::co_spawn(pool,
                   run_uni_stream_accept_loop(backend, IncomingSenders{std::move(in_control_tx), std::move(in_video_tx),
                                                                       std::move(in_audio_tx)}),
                   asio::detached);

    // The tasks above received the shared pieces, not the PeerSession, so they do not keep this
    // object alive. The backend is moved here, after they took their copies.
    auto session = std::make_shared<PeerSession>(
        PeerSession::Token{}, PeerSession::Parts{std::move(peer_os), std::move(peer_name), std::move(backend), std::move(bridge),
                       std::move(control_tx), std::move(video_tx), std::move(audio_tx), std::move(awaiting_keyframe),
                       std::move(congested_windows), std::move(host_diag), std::move(pending_probes),
                       std::move(upgrade_hold)});
    return SessionLoops{std::move(session),
                        IncomingChannels{std::move(in_control_rx), std::move(in_video_rx), std::move(in_audio_rx)}};
}

PeerSession::PeerSession(Token, Parts parts)
    : peer_os_(std::move(parts.peer_os)),
      peer_name_(std::move(parts.peer_name)),
      backend_(std::move(parts.backend)),
      bridge_(std::move(parts.bridge)),
      control_tx_(std::move(parts.control_tx)),
      video_tx_(std::move(parts.video_tx)),
      audio_tx_(std::move(parts.audio_tx)),
      awaiting_keyframe_(std::move(parts.awaiting_keyframe)),
      congested_windows_(std::move(parts.congested_windows)),
      host_diag_(std::move(parts.host_diag)),
      pending_probes_(std::move(parts.pending_probes)),
      upgrade_hold_(std::move(parts.upgrade_hold)) {}

PeerSession::~PeerSession() = default;

Result<void> PeerSession::try_send_control(const ControlEnvelope& envelope) {
    auto frame = protocol::encode_control(envelope);
    if (!frame) return fail(frame.error());
    OutgoingControl item{*std::move(frame), is_webrtc_signal(envelope), nullptr};
    // Full and closed give the same error, so a caller cannot tell from it whether a later
    // envelope could still get through.
    if (control_tx_.try_send(item) != TrySend::Sent) {
        return fail(QuorviError::protocol("control send queue full or closed"));
    }
    return ok();
}

// The body starts when the result is awaited, so the envelope comes by value. The session is
// reached through a plain `this`, and the caller has to keep it alive until the await ends.
asio::awaitable<Result<void>> PeerSession::send_control(ControlEnvelope envelope) {
    auto frame = protocol::encode_control(envelope);
    if (!frame) co_return fail(frame.error());
    auto sending = control_tx_.send(OutgoingControl{*std::move(frame), is_webrtc_signal(envelope), nullptr});
    if (!co_await std::move(sending)) co_return fail(QuorviError::protocol("control send stream closed"));
    co_return ok();
}

Result<void> PeerSession::try_send_audio_frame(const protocol::AudioFrame& frame) {
    auto bytes = frame.encode_frame();
    if (!bytes) return fail(bytes.error());
    if (audio_tx_.try_send(*bytes) != TrySend::Sent) {
        return fail(QuorviError::protocol("audio send queue full or closed"));
    }
    return ok();
}

asio::awaitable<Result<void>> PeerSession::send_audio_frame(protocol::AudioFrame frame) {
    auto bytes = frame.encode_frame();
    if (!bytes) co_return fail(bytes.error());
    auto sending = audio_tx_.send(*std::move(bytes));
    if (!co_await std::move(sending)) co_return fail(QuorviError::protocol("audio send stream closed"));
    co_return ok();
}

Result<void> PeerSession::try_send_video_frame(const protocol::VideoFrame& frame) {
    if (video_tx_.try_send(frame.encode_frame()) != TrySend::Sent) {
        return fail(QuorviError::protocol("video send queue full or closed"));
    }
    return ok();
}

// Example for window 7: a delta meets a full queue, 7 enters both sets and the result is 1; the
// next delta returns 1 at the contains check; a keyframe then takes 7 out of awaiting_keyframe_
// and, if there is room again, returns 0, after which deltas are accepted.
std::uint8_t PeerSession::submit_video_frame_realtime(const std::shared_ptr<PeerSession>& session,
                                                      const asio::any_io_executor& pool,
                                                      const protocol::VideoFrame& frame) {
    constexpr std::uint8_t kQueued = 0;
    constexpr std::uint8_t kCongestion = 1;
    PeerSession& s = *session;
    const std::uint32_t window = frame.window_id;

    if (frame.is_keyframe()) {
        s.awaiting_keyframe_->erase(window);
        auto bytes = frame.encode_frame();
        if (s.video_tx_.try_send(bytes) == TrySend::Sent) return kQueued;
        // exchange sets the flag and returns its former value in one step, so of two threads
        // arriving together just one starts a retry. The flag is per session: a waiting keyframe
        // of window 3 also denies window 7 a retry.
        if (!s.keyframe_retry_pending_.exchange(true)) {
            asio::co_spawn(pool, retry_keyframe(session, std::move(bytes)), asio::detached);
            return kQueued;
        }
        // One keyframe already waits. This one is lost, so the window's next deltas would refer
        // to a picture the peer never gets: the window waits for a keyframe again.
        s.awaiting_keyframe_->insert(window);
        s.congested_windows_->insert(window);
        return kCongestion;
    }

    if (s.awaiting_keyframe_->contains(window)) return kCongestion;
    if (s.try_send_video_frame(frame)) return kQueued;
    s.awaiting_keyframe_->insert(window);
    s.congested_windows_->insert(window);
    return kCongestion;
}

// Owns a reference to the session, which keeps video_tx_ and the flag valid while it waits for
// room. The send's result is ignored: on a closed queue there is nothing left to deliver, and the
// flag is released either way.
asio::awaitable<void> PeerSession::retry_keyframe(std::shared_ptr<PeerSession> session, SharedBytes frame) {
    auto sending = session->video_tx_.send(std::move(frame));
    co_await std::move(sending);
    session->keyframe_retry_pending_.store(false);
}

void PeerSession::close() {
    bridge_->stop_bridge();
    backend_.close(0, kReasonSessionClosed);
}

// The control reader got the same cell at the start, so a new snapshot reaches it without a
// restart.
void PeerSession::set_host_diag_snapshot(HostDiagSnapshot snapshot) { host_diag_->set(std::move(snapshot)); }

}  // namespace quorvi::session
