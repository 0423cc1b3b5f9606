// What the central store asks of the host's audio streamer.
#pragma once

namespace quorvi::app {

class HostAudioStreamerApi {
public:
    virtual ~HostAudioStreamerApi() = default;
    // Whether host audio streams to the client, and whether the host's own output is muted
    // meanwhile.
    virtual void updatePreferences(bool enabled, bool muteHost) = 0;
    // Stops the capture on the streamer's own queue; returns once it has stopped.
    virtual void stopSynchronously() = 0;
};

}  // namespace quorvi::app
