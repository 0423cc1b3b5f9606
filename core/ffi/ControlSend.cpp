/*
 * Copies the slot's two shared pointers under its lock, then measures, numbers and submits the
 * envelope with that lock released; the copies keep the session and its senders alive even if the
 * slot changes meanwhile.
 */
#include "core/ffi/ControlSend.hpp"

#include "core/ffi/QuorviRuntime.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/CloseCodes.hpp"

#include <limits>

namespace quorvi::ffi {

std::optional<CurrentSession> current_session(SessionSlot& slot) {
    std::lock_guard lock(slot.mutex);
    // Both must be present: a slot holding only one of them counts as having no session.
    if (!slot.current || !slot.senders) return std::nullopt;
    return CurrentSession{slot.current, slot.senders};
}

std::int32_t send_control_async(QuorviRuntime& runtime, protocol::Payload payload) {
    auto current = current_session(*runtime.session);
    if (!current) return -3;
    // Measured with the widest sequence number, so the one drawn below cannot make it longer.
    protocol::ControlEnvelope envelope{std::numeric_limits<std::uint64_t>::max(), std::move(payload)};
    if (protocol::encoded_len(envelope) > protocol::kMaxControlFrameLen) return -1;
    // Drawn only after the session and size checks, so a refusal there leaves no gap in the
    // numbering.
    envelope.seq = runtime.control_seq.fetch_add(1);
    if (current->senders->control->submit(std::move(envelope)) != BacklogResult::Refused) return 0;
    auto backend = current->session->backend();
    backend.close(transport::kCloseNormal, kControlBacklogFullReason);
    current->session->close();
    return -3;
}

}  // namespace quorvi::ffi
