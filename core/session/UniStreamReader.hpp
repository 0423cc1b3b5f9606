#pragma once

// The reader of one unidirectional stream that the peer opened: a window's video stream, the
// audio stream or one file, delivered into the session's incoming queues.

#include "core/session/SessionQueues.hpp"
#include "core/session/files/BlobSlots.hpp"
#include "core/transport/BackendStreams.hpp"

#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace quorvi::session {

// Starts the reader of `stream` as a task of its own on `executor`. It reads the stream's kind
// byte and runs the video, audio or file reader (`blob_slots` bounds the session's files at
// once); a stream of another kind is released unread with the warning "protocol error: unknown
// stream type: {}", which stops it.
void spawn_uni_stream_reader(const boost::asio::any_io_executor& executor, transport::BackendRecvStream stream,
                             IncomingSenders senders, std::shared_ptr<files::BlobSlots> blob_slots);

}  // namespace quorvi::session
