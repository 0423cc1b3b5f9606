/*
 * Cuts a data-channel message into pieces that each carry their own header, and reads that header
 * back. The limits by kind at the end are those that ChunkReassembler applies to incoming pieces.
 */
#include "core/protocol/DcChunk.hpp"

#include "core/protocol/BigEndian.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <algorithm>

namespace quorvi::protocol {

std::optional<DcChunkHeader> DcChunkHeader::parse(std::span<const std::uint8_t> piece) noexcept {
    // Only the length is checked here; whether index lies below count is left to the caller, as in
    // ChunkReassembler::push.
    if (piece.size() < kDcChunkHeaderLen) {
        return std::nullopt;
    }
    return DcChunkHeader{
        .kind = piece[0],
        .message_id = load_u32_be(piece, 1),
        .index = load_u16_be(piece, 5),
        .count = load_u16_be(piece, 7),
    };
}

std::vector<SharedBytes> chunk_dc_message(std::uint8_t kind, std::uint32_t message_id,
                                          std::span<const std::uint8_t> data) {
    // Rounds up, so one byte more than kDcChunkMaxPayload makes two pieces. Empty data still makes
    // one, a bare header, which the reassembler returns as an empty message.
    const std::size_t needed = std::max<std::size_t>(
        1, (data.size() + kDcChunkMaxPayload - 1) / kDcChunkMaxPayload);
    const std::size_t pieces = std::min(needed, kDcMaxChunkCount);
    // Settled before the loop because each piece repeats the total, and the reassembler discards a
    // message whose pieces disagree on it.
    const auto count = static_cast<std::uint16_t>(pieces);

    std::vector<SharedBytes> out;
    out.reserve(pieces);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t len = std::min(kDcChunkMaxPayload, data.size() - offset);
        SharedBytesWriter piece(kDcChunkHeaderLen + len);
        piece.put_u8(kind);
        piece.put_u32_be(message_id);
        piece.put_u16_be(static_cast<std::uint16_t>(i));
        piece.put_u16_be(count);
        piece.put_bytes(data.subspan(offset, len));
        offset += len;
        out.push_back(std::move(piece).freeze());
    }
    return out;
}

std::size_t dc_message_limit(std::uint8_t kind) noexcept {
    return kind == kDcKindControl || kind == kDcKindVideo ? kDcMaxControlOrVideoMessage
                                                          : kDcMaxOtherMessage;
}

std::size_t dc_max_chunk_count(std::uint8_t kind) noexcept {
    // Rounds up as chunk_dc_message does, so a message exactly at its kind's limit, cut into full
    // pieces, is not refused for its count.
    return (dc_message_limit(kind) + kDcChunkMaxPayload - 1) / kDcChunkMaxPayload;
}

}  // namespace quorvi::protocol
