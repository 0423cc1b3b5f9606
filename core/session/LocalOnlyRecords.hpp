#pragma once

// Control records that only this side's own code may hand the application: whatever path a
// peer's envelope takes (the QUIC control stream or a data channel), these are dropped.

#include "core/protocol/ControlEnvelope.hpp"

#include <variant>

namespace quorvi::session {

// File progress records are built by this side's own file reception; a peer may not hand the
// application one (it could name a local path).
inline bool is_local_only_record(const protocol::ControlEnvelope& envelope) {
    return std::holds_alternative<protocol::FileDropAction>(envelope.payload);
}

}  // namespace quorvi::session
