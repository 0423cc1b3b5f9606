/*
 * Accepts the unidirectional streams a peer opens and gives each a reader task of its own, until
 * an accept fails.
 */
#include "core/session/ControlLoops.hpp"
#include "core/session/SessionLog.hpp"
#include "core/session/UniStreamReader.hpp"

#include <boost/asio/this_coro.hpp>

namespace quorvi::session {

namespace asio = boost::asio;

asio::awaitable<void> run_uni_stream_accept_loop(transport::SessionBackend backend, IncomingSenders senders) {
    const auto executor = co_await asio::this_coro::executor;
    // Made once, outside the loop, so that the readers count their files against one shared limit.
    const auto blob_slots = files::BlobSlots::make();
    for (;;) {
        auto accepting = backend.accept_uni();
        auto stream = co_await std::move(accepting);
        if (!stream) {
            log_debug("uni stream accept ended: {}", stream.error().to_string());
            co_return;
        }
        spawn_uni_stream_reader(executor, *std::move(stream), senders, blob_slots);
    }
}

}  // namespace quorvi::session
