#pragma once

// The video and audio sender tasks of a session: they empty the outgoing media queues onto the
// session's long-lived media streams, or hand frames to the WebRTC bridge.

#include "core/session/SessionQueues.hpp"
#include "core/session/SessionState.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/transport/SessionBackend.hpp"

#include <memory>

#include <boost/asio/any_io_executor.hpp>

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
//
// Seam: the media stream senders are not part of the runtime yet. Until they are, one task keeps
// both queues open and unread until the connection ends, then lets go of them: the queues fill
// up, their producers are refused once they are full, and no frame is ever reported as sent
// without being written.
void start_media_senders(const boost::asio::any_io_executor& executor, VideoSenderInputs video,
                         AudioSenderInputs audio);

}  // namespace quorvi::session
