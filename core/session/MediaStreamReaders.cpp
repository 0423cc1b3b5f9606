#include "core/protocol/ProtocolConstants.hpp"
#include "core/session/SessionLog.hpp"
#include "core/session/StreamReaders.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

// The first step of a payload buffer; each later step doubles what has arrived.
constexpr std::size_t kPayloadFirstStep = 64 * 1024;

// Exactly `length` payload bytes. The buffer grows as the bytes arrive, so a header announcing
// far more than the peer sends costs no more memory than what was sent.
asio::awaitable<Result<protocol::SharedBytes>> read_payload(transport::BackendRecvStream& stream, std::size_t length) {
    std::vector<std::uint8_t> buffer;
    while (buffer.size() < length) {
        const std::size_t filled = buffer.size();
        buffer.resize(std::min(length, std::max(filled * 2, kPayloadFirstStep)));
        auto r = co_await stream.read_exact(std::span(buffer).subspan(filled));
        if (!r) co_return fail(r.error());
    }
    co_return protocol::SharedBytes::from_vector(std::move(buffer));
}

}  // namespace

asio::awaitable<void> read_video_stream_loop(transport::BackendRecvStream& stream, VideoFrameSender video) {
    std::array<std::uint8_t, protocol::kVideoFrameHeaderLen> header_bytes{};
    for (;;) {
        if (!co_await stream.read_exact(header_bytes)) co_return;
        auto header = protocol::VideoFrame::decode_header(header_bytes);
        if (!header) {
            log_warn("corrupt video frame header");
            co_return;
        }
        auto payload = co_await read_payload(stream, header->payload_len);
        if (!payload) co_return;
        protocol::VideoFrame frame{header->codec,  header->flags,  header->window_id, header->timestamp_us,
                                   header->width,  header->height, *std::move(payload)};
        auto sending = video.send(std::move(frame));
        if (!co_await std::move(sending)) co_return;
    }
}

asio::awaitable<void> read_audio_stream_loop(transport::BackendRecvStream& stream, AudioFrameSender audio) {
    std::array<std::uint8_t, protocol::kAudioFrameHeaderLen> header_bytes{};
    for (;;) {
        if (!co_await stream.read_exact(header_bytes)) co_return;
        auto header = protocol::AudioFrame::decode_header(header_bytes);
        if (!header) {
            log_warn("corrupt audio frame header");
            co_return;
        }
        auto payload = co_await read_payload(stream, header->payload_len);
        if (!payload) co_return;
        protocol::AudioFrame frame{header->codec,        header->flags,       header->channels,
                                   header->sample_rate, header->timestamp_us, *std::move(payload)};
        auto sending = audio.send(std::move(frame));
        if (!co_await std::move(sending)) co_return;
    }
}

}  // namespace quorvi::session
