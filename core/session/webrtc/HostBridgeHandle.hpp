#pragma once

// The session's handle of a running host bridge loop. It offers work to the loop's command
// queue without waiting and reads the loop's flags to decide whether a message takes the data
// channel. Dropping the last handle closes the command queue, which ends the loop.

#include "core/session/SessionQueues.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/session/webrtc/BridgeCommand.hpp"
#include "core/session/webrtc/BridgeState.hpp"

#include <memory>

namespace quorvi::session {

class HostBridgeHandle final : public WebRtcBridgeHandle {
public:
    HostBridgeHandle(BridgeCommandSender commands, EnvelopeSender app_control, std::shared_ptr<BridgeState> state);
    ~HostBridgeHandle() override;

    void stop() override;
    bool try_send_control_payload(protocol::SharedBytes payload) override;
    bool try_send_media(std::uint8_t kind, protocol::SharedBytes frame) override;
    void add_remote_ice_candidate(std::string candidate) override;
    std::optional<transport::LinkTelemetry> link_telemetry() const override;

private:
    TrySend offer(BridgeCommand command);

    BridgeCommandSender commands_;
    EnvelopeSender app_control_;
    std::shared_ptr<BridgeState> state_;
};

}  // namespace quorvi::session
