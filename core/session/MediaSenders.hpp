#pragma once

// The video and audio sender tasks of a session: they empty the outgoing media queues onto the
// session's long-lived media streams, or hand frames to the WebRTC bridge.
//
// Video: each window has one unidirectional stream (kind byte 1) carrying its frames back to
// back. The queue is drained in batches; a later keyframe of a window supersedes its earlier
// frames in the batch and restarts its stream. Each frame write has a deadline by link mode; a
// missed one resets the stream and puts the window into `awaiting_keyframe` and
// `congested_windows`, and the window's next keyframe then starts a new stream.
//
// Audio: one stream (kind byte 2). A batch of 15 frames or more resets it and keeps only the last
// 8 frames and those with the keep flag.
//
// While the upgrade hold lies in the future, video keeps only keyframes (waiting up to 120 ms for
// the hold to end) and audio only frames with the keep flag. No failure is reported or ends a
// task; each ends when its queue has finished.

#include "core/protocol/SharedBytes.hpp"
#include "core/transport/LinkTelemetry.hpp"
#include "core/session/SessionQueues.hpp"
#include "core/session/SessionState.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/transport/SessionBackend.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

struct VideoSenderInputs {
    transport::SessionBackend backend;
    BytesReceiver queue;
    std::shared_ptr<WindowIdSet> awaiting_keyframe;
    std::shared_ptr<WindowIdSet> congested_windows;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    std::shared_ptr<UpgradeHold> upgrade_hold;
};

struct AudioSenderInputs {
    transport::SessionBackend backend;
    BytesReceiver queue;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    std::shared_ptr<UpgradeHold> upgrade_hold;
};

// Starts the two sender tasks on `executor`.
void start_media_senders(const boost::asio::any_io_executor& executor, VideoSenderInputs video,
                         AudioSenderInputs audio);

boost::asio::awaitable<void> run_video_sender(VideoSenderInputs inputs);
boost::asio::awaitable<void> run_audio_sender(AudioSenderInputs inputs);

// How long one video frame's write may take: 2 s for a keyframe and 1 s for another frame on a
// relayed link, 4 s and 2.5 s on a direct one.
std::chrono::milliseconds frame_write_deadline(transport::LinkMode mode, bool keyframe);

// For each frame of a video batch, whether a later frame of the batch is a keyframe of the same
// window (frames under 7 bytes count for nothing).
std::vector<bool> superseded_video_frames(const std::vector<protocol::SharedBytes>& batch);

// For each frame of an audio batch, whether the backlog rule keeps it: all of a batch under 15
// frames; else the last 8 and every frame with the keep flag.
std::vector<bool> audio_backlog_kept(const std::vector<protocol::SharedBytes>& batch);

}  // namespace quorvi::session
