// One connected dock proxy as the route table sees it: where its control messages and video go.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/proxy/ParentToProxyControl.hpp"

#include <memory>

namespace quorvi::app {

// A video frame shared between its holders without copying its bytes.
using SharedVideoPacket = std::shared_ptr<const EncodedVideoPacket>;

// Each call only queues its work and returns at once (a proxy that stops reading holds up nobody
// but itself); items reach the proxy in the order they were queued. A closed channel swallows what
// it is given. The table calls these with none of its locks held; a channel never calls back into
// the table. Any thread.
class ChildChannel {
public:
    virtual ~ChildChannel() = default;
    virtual void sendControl(const ParentToProxyControl& message) = 0;
    virtual void sendVideo(const SharedVideoPacket& packet) = 0;
    // Ends the connection; later sends are swallowed. Closing twice does nothing more.
    virtual void close() = 0;
};

}  // namespace quorvi::app
