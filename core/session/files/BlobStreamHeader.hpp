#pragma once

// The header of a file's stream. After the stream's kind byte 3 come, big-endian and packed:
// window_id u32, x f32, y f32, the id's length u16 and the id (UTF-8), the file name's length u16
// and the name (UTF-8), total_bytes u64; then exactly total_bytes bytes of content.

#include "core/error/QuorviError.hpp"
#include "core/protocol/SharedBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorvi::session::files {

// The largest file a peer may send.
inline constexpr std::uint64_t kMaxBlobBytes = 512ull * 1024 * 1024;
// The fixed part of the header that comes before the id: window_id, x, y and the id's length.
inline constexpr std::size_t kBlobHeaderLeadLen = 14;
// Ids and file names of this many bytes or more do not fit their 16-bit length.
inline constexpr std::size_t kBlobTextLimit = 65536;

struct BlobStreamHeader {
    std::uint32_t window_id = 0;
    float x = 0;
    float y = 0;
    std::string blob_id;
    std::string filename;
    std::uint64_t total_bytes = 0;

    bool operator==(const BlobStreamHeader&) const = default;

    // Kind byte and header in one buffer (25 bytes plus id and name). Error: Protocol "blob id
    // too long: {}" or "blob file name too long: {}" (the length) for 65,536 bytes or more.
    Result<protocol::SharedBytes> encode_stream_start() const;
};

// The fields of the header's first 14 bytes (`bytes` holds at least that many).
struct BlobHeaderLead {
    std::uint32_t window_id = 0;
    float x = 0;
    float y = 0;
    std::uint16_t id_len = 0;
};
BlobHeaderLead decode_blob_header_lead(std::span<const std::uint8_t> bytes);

}  // namespace quorvi::session::files
