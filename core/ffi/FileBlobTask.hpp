#pragma once

// The background task of quorvi_send_file_blob: one local file to the peer on a stream of its
// own. Its failure is only logged; the application hears nothing about an outgoing file.

#include "core/error/QuorviError.hpp"
#include "core/session/files/BlobStreamHeader.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class io_context;
}
namespace quorvi::session {
class PeerSession;
}

namespace quorvi::ffi {

struct FileBlobRequest {
    std::uint32_t window_id = 0;
    float x = 0;
    float y = 0;
    std::string blob_id;
    std::string file_name;
    std::string local_path;
};

// Sends the file as it is when the send starts. Errors, each before any stream is opened:
// Protocol "stat file failed: {}", "file exceeds 512 MiB limit: {}" (the size), "open file
// failed: {}", "blob header too long" (an id or name of 65,536 bytes or more); then the
// stream's errors, or Protocol "read file failed: {}".
boost::asio::awaitable<Result<void>> send_file_from_path(std::shared_ptr<session::PeerSession> session,
                                                         FileBlobRequest request);

// Runs send_file_from_path detached on `io`; a failure is logged as "send_file_blob failed: {}".
void spawn_file_blob_task(boost::asio::io_context& io, std::shared_ptr<session::PeerSession> session,
                          FileBlobRequest request);

}  // namespace quorvi::ffi
