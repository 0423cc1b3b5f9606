/*
 * Reads the first byte of a stream and runs the matching reader loop, in a detached task that owns
 * the stream, the senders and the file slots. The loops borrow the stream by reference, so each is
 * awaited right here, while this coroutine's frame keeps the stream alive. Senders that the chosen
 * loop does not need are dropped before it starts.
 */
#include "core/session/UniStreamReader.hpp"

#include "core/session/SessionLog.hpp"
#include "core/session/StreamReaders.hpp"
#include "core/session/UniStreamType.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

// The one queue of `senders` that a reader fills; the others are let go, so that they can
// finish for the application while the stream is read.
template <typename Sender>
Sender keep_only(IncomingSenders& senders, Sender IncomingSenders::*queue) {
    // Moved out before the reset below, which would otherwise destroy the sender that is to be
    // kept.
    auto kept = std::move(senders.*queue);
    senders = {};
    return kept;
}

asio::awaitable<void> read_uni_stream(transport::BackendRecvStream stream, IncomingSenders senders,
                                      std::shared_ptr<files::BlobSlots> blob_slots) {
    std::array<std::uint8_t, 1> kind{};
    // A stream that ends or fails before its first byte is dropped without a log line.
    if (!co_await stream.read_exact(kind)) co_return;
    switch (static_cast<UniStreamType>(kind[0])) {
        case UniStreamType::Video: {
            auto reading = read_video_stream_loop(stream, keep_only(senders, &IncomingSenders::video));
            co_await std::move(reading);
            co_return;
        }
        case UniStreamType::Audio: {
            auto reading = read_audio_stream_loop(stream, keep_only(senders, &IncomingSenders::audio));
            co_await std::move(reading);
            co_return;
        }
        case UniStreamType::Blob: {
            auto reading = read_blob_stream(stream, keep_only(senders, &IncomingSenders::control), std::move(blob_slots));
            co_await std::move(reading);
            co_return;
        }
    }
    // Reached only for a byte outside the enum, such as 4, because each case above returns.
    log_warn("{}", QuorviError::protocol(fmt::format("unknown stream type: {}", kind[0])).to_string());
}

}  // namespace

void spawn_uni_stream_reader(const asio::any_io_executor& executor, transport::BackendRecvStream stream,
                             IncomingSenders senders, std::shared_ptr<files::BlobSlots> blob_slots) {
    asio::co_spawn(executor, read_uni_stream(std::move(stream), std::move(senders), std::move(blob_slots)),
                   asio::detached);
}

}  // namespace quorvi::session
