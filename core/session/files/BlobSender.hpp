#pragma once

// The sending side of a file: one unidirectional stream with the blob header and the content,
// as the peer's blob reader expects it.

#include "core/error/QuorviError.hpp"
#include "core/session/files/BlobStreamHeader.hpp"
#include "core/transport/SessionBackend.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session::files {

// Fills the buffer with the next content bytes and gives their count; 0 when there are none.
using BlobContentSource = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

// Opens a stream on `backend`, writes the kind byte and header, then exactly `total_bytes` of
// content taken from `source` in chunks of up to 64 KiB, and finishes the stream. Errors: the
// header's, open_uni's, write_all's (a receiver that cancelled stops the stream, so the next
// write fails), the source's, or Protocol "blob content ended after {} of {} bytes" when the
// source runs dry early (the stream is then reset, so the receiver does not keep a short file).
boost::asio::awaitable<Result<void>> send_file_blob(transport::SessionBackend backend, BlobStreamHeader header,
                                                    BlobContentSource source);

}  // namespace quorvi::session::files
