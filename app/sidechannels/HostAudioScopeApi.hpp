// What the sharing manager asks of the host's audio streamer: what to record (the whole desktop
// or the shared applications), the link's tier for the encoder's rate, and where packets go.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/capture/StreamNetworkTier.hpp"

#include <functional>
#include <set>
#include <string>

namespace quorvi::app {

class HostAudioScopeApi {
public:
    virtual ~HostAudioScopeApi() = default;
    // Returns at once; the capture follows on the streamer's own queue.
    virtual void updateScope(bool isFullDesktop, std::set<std::string> sharedBundleIDs) = 0;
    virtual void setNetworkTier(StreamNetworkTier tier) = 0;
    // Called on the streamer's queue with each packet.
    virtual void setOnEncodedAudio(std::function<void(EncodedAudioPacket)> handler) = 0;
    virtual void stop() = 0;
};

}  // namespace quorvi::app
