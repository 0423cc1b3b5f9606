/*
 * Writes the kind byte and header that open a file's stream, and decodes the fixed lead that tells
 * a reader how long the id is.
 */
#include "core/session/files/BlobStreamHeader.hpp"

#include "core/protocol/BigEndian.hpp"
#include "core/session/UniStreamType.hpp"

#include <bit>

#include <fmt/format.h>

namespace quorvi::session::files {

namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<protocol::SharedBytes> BlobStreamHeader::encode_stream_start() const {
    // Checked before the length is narrowed to 16 bits: 65,535 still fits, while 65,536 would wrap
    // to 0.
    if (blob_id.size() >= kBlobTextLimit) {
        return fail(QuorviError::protocol(fmt::format("blob id too long: {}", blob_id.size())));
    }
    if (filename.size() >= kBlobTextLimit) {
        return fail(QuorviError::protocol(fmt::format("blob file name too long: {}", filename.size())));
    }
    // Kind byte, lead, id, name length, name and total: an id of 2 bytes and a name of 5 need 1 +
    // 14 + 2 + 2 + 5 + 8 = 32.
    protocol::SharedBytesWriter w(1 + kBlobHeaderLeadLen + blob_id.size() + 2 + filename.size() + 8);
    w.put_u8(static_cast<std::uint8_t>(UniStreamType::Blob));
    w.put_u32_be(window_id);
    // The float's bit pattern is sent, so 1.0 travels as 0x3F800000; a numeric cast would lose the
    // fraction.
    w.put_u32_be(std::bit_cast<std::uint32_t>(x));
    w.put_u32_be(std::bit_cast<std::uint32_t>(y));
    w.put_u16_be(static_cast<std::uint16_t>(blob_id.size()));
    w.put_bytes(bytes_of(blob_id));
    w.put_u16_be(static_cast<std::uint16_t>(filename.size()));
    w.put_bytes(bytes_of(filename));
    w.put_u64_be(total_bytes);
    return std::move(w).freeze();
}

BlobHeaderLead decode_blob_header_lead(std::span<const std::uint8_t> bytes) {
    return BlobHeaderLead{protocol::load_u32_be(bytes, 0), std::bit_cast<float>(protocol::load_u32_be(bytes, 4)),
                          std::bit_cast<float>(protocol::load_u32_be(bytes, 8)), protocol::load_u16_be(bytes, 12)};
}

}  // namespace quorvi::session::files
