#pragma once

// The queues of one session: their capacities and the items of the outgoing control queue.

#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/SharedBytes.hpp"
#include "core/protocol/VideoFrame.hpp"
#include "core/session/BoundedQueue.hpp"

#include <cstddef>
#include <memory>

namespace quorvi::session {

inline constexpr std::size_t kOutgoingControlCapacity = 512;
inline constexpr std::size_t kOutgoingVideoCapacity = 12;
inline constexpr std::size_t kOutgoingAudioCapacity = 96;
inline constexpr std::size_t kSignalCapacity = 64;
inline constexpr std::size_t kIncomingControlCapacity = 256;
inline constexpr std::size_t kIncomingVideoCapacity = 48;
inline constexpr std::size_t kIncomingAudioCapacity = 96;

// One encoded control frame (length prefix and envelope) on its way to the control writer.
struct OutgoingControl {
    protocol::SharedBytes frame;
    // WebRTC signalling and probe traffic: always written to the QUIC control stream.
    bool quic_only = false;
    // Held until the writer is done with the frame; lets a producer count its frames in flight.
    std::shared_ptr<const void> lease;
};

using ControlFrameSender = QueueSender<OutgoingControl>;
using ControlFrameReceiver = QueueReceiver<OutgoingControl>;
// Encoded media frames (header and payload) and encoded signalling frames.
using BytesSender = QueueSender<protocol::SharedBytes>;
using BytesReceiver = QueueReceiver<protocol::SharedBytes>;

using EnvelopeSender = QueueSender<protocol::ControlEnvelope>;
using EnvelopeReceiver = QueueReceiver<protocol::ControlEnvelope>;
using VideoFrameSender = QueueSender<protocol::VideoFrame>;
using VideoFrameReceiver = QueueReceiver<protocol::VideoFrame>;
using AudioFrameSender = QueueSender<protocol::AudioFrame>;
using AudioFrameReceiver = QueueReceiver<protocol::AudioFrame>;

// The three application-bound senders, as the stream readers and the bridge hold them.
struct IncomingSenders {
    EnvelopeSender control;
    VideoFrameSender video;
    AudioFrameSender audio;
};

}  // namespace quorvi::session
