/*
 * Cuts incoming media streams into frames and passes them to the session's frame queues. The video
 * and audio loops share read_frame_stream and differ in header type, header length and the
 * function that joins header and payload. Frames lie back to back, so each header's payload length
 * is what locates the next header, and the first failed read, bad header or refused send ends the
 * loop.
 */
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
        // For 200 KiB the buffer grows to 64, 128 and then 200 KiB. A length of 0 skips the loop
        // and gives an empty payload.
        buffer.resize(std::min(length, std::max(filled * 2, kPayloadFirstStep)));
        // Fills just the part added in this step; the bytes before `filled` have already arrived.
        auto r = co_await stream.read_exact(std::span(buffer).subspan(filled));
        if (!r) co_return fail(r.error());
    }
    co_return protocol::SharedBytes::from_vector(std::move(buffer));
}

template <typename Frame, std::size_t HeaderLen, typename Build>
asio::awaitable<void> read_frame_stream(transport::BackendRecvStream& stream, QueueSender<Frame> sender,
                                        const char* corrupt_warning, Build build) {
    std::array<std::uint8_t, HeaderLen> header_bytes{};
    for (;;) {
        if (!co_await stream.read_exact(header_bytes)) co_return;
        auto header = Frame::decode_header(header_bytes);
        if (!header) {
            // Without a valid header the start of the next frame is unknown, so the stream cannot
            // be picked up again.
            log_warn("{}", corrupt_warning);
            co_return;
        }
        auto payload = co_await read_payload(stream, header->payload_len);
        if (!payload) co_return;
        auto sending = sender.send(build(*header, *std::move(payload)));
        // The next header is not read until the queue has taken this frame.
        if (!co_await std::move(sending)) co_return;
    }
}

}  // namespace

asio::awaitable<void> read_video_stream_loop(transport::BackendRecvStream& stream, VideoFrameSender video) {
    auto reading = read_frame_stream<protocol::VideoFrame, protocol::kVideoFrameHeaderLen>(
        stream, std::move(video), "corrupt video frame header",
        [](const protocol::VideoFrameHeader& h, protocol::SharedBytes payload) {
            return protocol::VideoFrame{h.codec, h.flags, h.window_id, h.timestamp_us, h.width, h.height, std::move(payload)};
        });
    co_await std::move(reading);
}

asio::awaitable<void> read_audio_stream_loop(transport::BackendRecvStream& stream, AudioFrameSender audio) {
    auto reading = read_frame_stream<protocol::AudioFrame, protocol::kAudioFrameHeaderLen>(
        stream, std::move(audio), "corrupt audio frame header",
        [](const protocol::AudioFrameHeader& h, protocol::SharedBytes payload) {
            return protocol::AudioFrame{h.codec, h.flags, h.channels, h.sample_rate, h.timestamp_us, std::move(payload)};
        });
    co_await std::move(reading);
}

}  // namespace quorvi::session
