#include "core/session/MediaSenders.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

// Both inputs live in this frame, their queues unread, until the connection has ended.
asio::awaitable<void> hold_unread_until_closed(VideoSenderInputs video, [[maybe_unused]] AudioSenderInputs audio) {
    auto closing = video.backend.connection().closed();
    co_await std::move(closing);
}

}  // namespace

void start_media_senders(const asio::any_io_executor& executor, VideoSenderInputs video, AudioSenderInputs audio) {
    asio::co_spawn(executor, hold_unread_until_closed(std::move(video), std::move(audio)), asio::detached);
}

}  // namespace quorvi::session
