#pragma once

// Translation of a failed exact-length stream read into the error the caller reports: a host
// that refused the client closes the connection with code 1 or 2, which becomes the user text
// of that refusal; everything else stays a read error.

#include "core/error/QuorviError.hpp"

namespace quorvi::transport {

// For a read on a LAN connection: code 1 → UserMessage "设备代码不存在或访问密码错误", code 2 →
// UserMessage "尝试次数过多，请稍后再试" (the close reason is dropped); any other failure is
// returned as a QuicRead error carrying the read error unchanged.
QuorviError map_lan_close_error(const QuorviError& read_error);

// For a read on a peer-to-peer connection: the same two codes and texts; any other failure is a
// Wan error "exact read failed: {}" with the read error's own text.
QuorviError map_p2p_close_error(const QuorviError& read_error);

}  // namespace quorvi::transport
