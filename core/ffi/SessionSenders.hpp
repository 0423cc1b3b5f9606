#pragma once

// The two send backlogs of one attached session (control and audio), which the C interface's
// senders go through. They keep the session alive while messages wait for it.

#include "core/ffi/SendBacklog.hpp"
#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/ControlEnvelope.hpp"

#include <memory>
#include <string_view>

namespace boost::asio {
class io_context;
}
namespace quorvi::session {
class PeerSession;
}

namespace quorvi::ffi {

// The reason a session ends with when a message finds its control backlog full.
inline constexpr std::string_view kControlBacklogFullReason = "control backlog full";

struct SessionSenders {
    std::shared_ptr<SendBacklog<protocol::ControlEnvelope>> control;
    std::shared_ptr<SendBacklog<protocol::AudioFrame>> audio;
};

// Backlogs for `session` whose waiting sends run as tasks on `io`.
std::shared_ptr<SessionSenders> make_session_senders(boost::asio::io_context& io,
                                                     std::shared_ptr<session::PeerSession> session);

}  // namespace quorvi::ffi
