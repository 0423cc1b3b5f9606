/*
 * Writes a video frame in its wire form and reads the header back. Both directions spell out the
 * same layout by hand, one as a sequence of puts and one as byte offsets, so a change to one needs
 * the same change in the other.
 */
#include "core/protocol/VideoFrame.hpp"

#include "core/protocol/BigEndian.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

namespace quorvi::protocol {

SharedBytes VideoFrame::encode_frame() const {
    // The size must match the puts below exactly, since freeze needs every byte written:
    // 1+1+1+4+8+2+2+4 = 23 for the header, then the payload.
    SharedBytesWriter out(kVideoFrameHeaderLen + payload.size());
    out.put_u8(codec);
    out.put_u8(flags);
    out.put_u8(0);
    out.put_u32_be(window_id);
    out.put_u64_be(timestamp_us);
    out.put_u16_be(width);
    out.put_u16_be(height);
    out.put_u32_be(static_cast<std::uint32_t>(payload.size()));
    out.put_bytes(payload);
    return std::move(out).freeze();
}

Result<VideoFrameHeader> VideoFrame::decode_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kVideoFrameHeaderLen) {
        return fail(QuorviError::protocol("video header truncated"));
    }
    const std::uint8_t codec = bytes[0];
    if (codec != kVideoCodecH264 && codec != kVideoCodecHevc) {
        return fail(QuorviError::protocol(fmt::format("unknown video codec: {}", codec)));
    }
    // Offset 19 is 3+4+8+2+2, just past height. The limit is checked before a header is returned,
    // so callers get no payload_len above it.
    const std::uint32_t len = load_u32_be(bytes, 19);
    if (len > kMaxVideoFramePayload) {
        return fail(QuorviError::protocol(fmt::format("video frame too large: {}", len)));
    }
    // Byte 2 is reserved and ignored, whatever it holds.
    return VideoFrameHeader{
        .codec = codec,
        .flags = bytes[1],
        .window_id = load_u32_be(bytes, 3),
        .timestamp_us = load_u64_be(bytes, 7),
        .width = load_u16_be(bytes, 15),
        .height = load_u16_be(bytes, 17),
        .payload_len = len,
    };
}

}  // namespace quorvi::protocol
