/*
 * Turns an audio frame into its wire bytes and reads the header back. Encoding puts header and
 * payload into one buffer; decoding returns the header fields alone and leaves the caller to take
 * payload_len bytes after them.
 */
#include "core/protocol/AudioFrame.hpp"

#include "core/protocol/BigEndian.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

namespace quorvi::protocol {

Result<SharedBytes> AudioFrame::encode_frame() const {
    // Keeps the 16-bit length written below exact: without this bound a payload of 65,536 bytes
    // would announce a length of 0.
    if (payload.size() > kMaxAudioFramePayload) {
        return fail(QuorviError::protocol(fmt::format("audio frame too large: {}", payload.size())));
    }
    SharedBytesWriter out(kAudioFrameHeaderLen + payload.size());
    out.put_u8(codec);
    out.put_u8(flags);
    out.put_u8(channels);
    out.put_u8(0);
    out.put_u32_be(sample_rate);
    out.put_u64_be(timestamp_us);
    out.put_u16_be(static_cast<std::uint16_t>(payload.size()));
    out.put_bytes(payload);
    return std::move(out).freeze();
}

Result<AudioFrameHeader> AudioFrame::decode_header(std::span<const std::uint8_t> bytes) {
    // Must come before the reads below, which index the bytes at fixed offsets up to 17. Whether
    // the payload has arrived too is not checked.
    if (bytes.size() < kAudioFrameHeaderLen) {
        return fail(QuorviError::protocol("audio header truncated"));
    }
    const std::uint8_t codec = bytes[0];
    if (codec < 1 || codec > 3) {
        return fail(QuorviError::protocol(fmt::format("unknown audio codec: {}", codec)));
    }
    // Byte 3 is reserved and ignored, whatever it holds.
    return AudioFrameHeader{
        .codec = codec,
        .flags = bytes[1],
        .channels = bytes[2],
        .sample_rate = load_u32_be(bytes, 4),
        .timestamp_us = load_u64_be(bytes, 8),
        .payload_len = load_u16_be(bytes, 16),
    };
}

}  // namespace quorvi::protocol
