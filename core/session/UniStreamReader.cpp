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

asio::awaitable<void> read_uni_stream(transport::BackendRecvStream stream, IncomingSenders senders,
                                      std::shared_ptr<files::BlobSlots> blob_slots) {
    std::array<std::uint8_t, 1> kind{};
    if (!co_await stream.read_exact(kind)) co_return;
    // Each reader keeps only the queue it fills, so the others can finish for the application.
    switch (static_cast<UniStreamType>(kind[0])) {
        case UniStreamType::Video: {
            auto video = std::move(senders.video);
            senders = {};
            auto reading = read_video_stream_loop(stream, std::move(video));
            co_await std::move(reading);
            co_return;
        }
        case UniStreamType::Audio: {
            auto audio = std::move(senders.audio);
            senders = {};
            auto reading = read_audio_stream_loop(stream, std::move(audio));
            co_await std::move(reading);
            co_return;
        }
        case UniStreamType::Blob: {
            auto control = std::move(senders.control);
            senders = {};
            auto reading = read_blob_stream(stream, std::move(control), std::move(blob_slots));
            co_await std::move(reading);
            co_return;
        }
    }
    log_warn("{}", QuorviError::protocol(fmt::format("unknown stream type: {}", kind[0])).to_string());
}

}  // namespace

void spawn_uni_stream_reader(const asio::any_io_executor& executor, transport::BackendRecvStream stream,
                             IncomingSenders senders, std::shared_ptr<files::BlobSlots> blob_slots) {
    asio::co_spawn(executor, read_uni_stream(std::move(stream), std::move(senders), std::move(blob_slots)),
                   asio::detached);
}

}  // namespace quorvi::session
