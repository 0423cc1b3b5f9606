#pragma once

// The common path of the C interface's control senders onto the runtime's current session.

#include "core/ffi/SessionSenders.hpp"
#include "core/protocol/ControlEnvelope.hpp"

#include <cstdint>
#include <memory>
#include <optional>

struct QuorviRuntime;

namespace quorvi::ffi {

struct SessionSlot;

// The session in the runtime's slot, with its send backlogs.
struct CurrentSession {
    std::shared_ptr<session::PeerSession> session;
    std::shared_ptr<SessionSenders> senders;
};

// A copy of the slot's references; nothing when no session is attached.
std::optional<CurrentSession> current_session(SessionSlot& slot);

// Stamps the payload with the runtime's next sequence number and queues it on the current
// session, or behind the messages already waiting for it. Results: 0 queued (or waiting, or the
// session just ended and it is dropped); -1 the envelope would exceed the 16 MiB frame limit (no
// sequence number used); -3 no session (no sequence number used), or the backlog was full
// and the session is closed with kControlBacklogFullReason.
std::int32_t send_control_async(QuorviRuntime& runtime, protocol::Payload payload);

}  // namespace quorvi::ffi
