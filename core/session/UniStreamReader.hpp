#pragma once

// The reader of one unidirectional stream that the peer opened: a window's video stream, the
// audio stream or one file, delivered into the session's incoming queues.

#include "core/session/SessionQueues.hpp"
#include "core/transport/BackendStreams.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace quorvi::session {

// Starts the reader of `stream` as a task of its own on `executor`.
//
// Seam: the stream readers are not part of the runtime yet. Until they are, every stream is
// refused: it is released at once, which asks the peer to stop sending on it, and nothing from
// it reaches the application.
void spawn_uni_stream_reader(const boost::asio::any_io_executor& executor, transport::BackendRecvStream stream,
                             IncomingSenders senders);

}  // namespace quorvi::session
