#pragma once

// The readers of the three kinds of unidirectional stream a peer opens. Each reads its stream to
// the end (or until it refuses it) and puts what it carries on the session's incoming queues.

#include "core/session/SessionQueues.hpp"
#include "core/session/files/BlobSlots.hpp"
#include "core/transport/BackendStreams.hpp"

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

// Frames of one window's video stream, each checked and delivered in stream order, waiting for
// room in the queue. Ends silently at the stream's end, on a read failure or a closed queue;
// with the warning "corrupt video frame header" at a header that does not decode. A payload
// buffer grows as its bytes arrive, never to more than twice what arrived plus 64 KiB.
boost::asio::awaitable<void> read_video_stream_loop(transport::BackendRecvStream& stream, VideoFrameSender video);

// The same for the audio stream ("corrupt audio frame header").
boost::asio::awaitable<void> read_audio_stream_loop(transport::BackendRecvStream& stream, AudioFrameSender audio);

// One file into the private inbox, reported as FileDropAction events on `control` (seq 0):
// state 1 once the part file exists, 2 for progress at least 100 ms apart, then 0 with the final
// path, or 3 when the reception failed or was cancelled (its folder then removed). A file over
// 512 MiB is refused with a warning and no event. Beyond the session's bound of receptions at
// once, or when another reception holds the folder of the same safe id, the stream is stopped
// with code 0 and the file gets state 3.
boost::asio::awaitable<void> read_blob_stream(transport::BackendRecvStream& stream, EnvelopeSender control,
                                              std::shared_ptr<files::BlobSlots> slots);

}  // namespace quorvi::session
