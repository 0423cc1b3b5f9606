#pragma once

// Attaching a handshaken session to a runtime: it becomes the runtime's current session, and
// four tasks (the pumps) carry what arrives on it to the application's callbacks: control
// messages as JSON, video frames, audio frames, and changes of the link's quality.

#include "core/ffi/CallbackSlot.hpp"
#include "core/ffi/RuntimeSlots.hpp"
#include "core/ffi/SharedP2pLease.hpp"
#include "core/include/quorvi.h"
#include "core/session/PeerSession.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct QuorviRuntime;

namespace boost::asio {
class io_context;
}

namespace quorvi::ffi {

struct Attempt;

// The callbacks a session delivers to, fixed when it is attached (the audio callback is read
// from the runtime per frame instead).
struct SessionCallbacks {
    ControlCallback control = nullptr;
    VideoCallback video = nullptr;
    StatusCallback status = nullptr;
    void* context = nullptr;
};

// What of a runtime an attached session uses. Shared, so the pumps may outlive the handle.
struct AttachPoint {
    boost::asio::io_context* io = nullptr;
    std::shared_ptr<SessionSlot> slot;
    std::shared_ptr<CallbackSlot<AudioCallback>> audio;
    std::shared_ptr<DeliveryGate> gate;

    static AttachPoint of(QuorviRuntime& runtime);
};

// Makes `session` the current one (closing the one it replaces, which then ends silently),
// emits `connected_text` and one "link_quality" event, and starts the pumps. When the control
// channel closes, the session leaves the slot (if it is still there) and `disconnected_text` is
// emitted; a session that was replaced or disconnected ends without a text.
//
// With an attempt, installing happens only while the attempt is current, checked under the slot
// lock (where a disconnect advances the generation): a superseded attempt's session is closed,
// nothing is emitted, and the result is false.
//
// `peer` names the host that answered a client's Hello; the slot keeps it with the session.
//
// A session over the shared peer-to-peer endpoint comes with its client lease: the session holds
// it until its control channel has closed (it left the slot, or was replaced); a session that is
// not installed lets go of it at once.
bool attach_session_callbacks(const AttachPoint& point, std::shared_ptr<session::PeerSession> session,
                              session::IncomingChannels incoming, SessionCallbacks callbacks,
                              std::string connected_text, std::string_view disconnected_text,
                              const Attempt* attempt = nullptr,
                              std::optional<SharedP2pClientLease> lease = std::nullopt,
                              std::optional<SessionSlot::Peer> peer = std::nullopt);

// Passes a status text through the gate (nothing for a null callback or an empty text).
void emit_status(DeliveryGate& gate, StatusCallback callback, void* context, std::string_view text) noexcept;

}  // namespace quorvi::ffi
