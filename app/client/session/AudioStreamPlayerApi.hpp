// What a client session asks of the player of its host's audio.
#pragma once

#include "app/bridge/MediaPackets.hpp"

namespace quorvi::app {

class AudioStreamPlayerApi {
public:
    virtual ~AudioStreamPlayerApi() = default;
    // Takes one received packet; called on the core's thread that delivered it.
    virtual void enqueue(EncodedAudioPacket packet) = 0;
    // Main thread.
    virtual void setMuted(bool muted) = 0;
    // Drops what is queued and stops playing (main thread).
    virtual void stop() = 0;
};

}  // namespace quorvi::app
