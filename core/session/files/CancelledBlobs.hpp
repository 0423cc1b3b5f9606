#pragma once

// The process-wide list of blob ids whose reception the application cancelled: the newest 256,
// shared by every session. A reception whose id or safe id is listed stops at its next chunk.

#include <cstddef>
#include <string_view>

namespace quorvi::session::files {

inline constexpr std::size_t kCancelledBlobsLimit = 256;

// Lists the id (an empty id is ignored; one already listed stays once), pushing out the oldest
// when 256 are listed. Any thread.
void cancel_incoming_blob(std::string_view blob_id);

// Whether the id is listed, compared byte for byte. Any thread.
bool is_blob_cancelled(std::string_view blob_id);

}  // namespace quorvi::session::files
