// Playback on PulseAudio: one float32le stream per rate and channel count, about 50 ms of target
// latency, buffers reported consumed once the server's read index has passed their end.
#pragma once

#include "app/platform/AudioPlayback.hpp"

namespace quorvi::app::platform {

class PulsePlayback final : public AudioPlayback {
public:
    std::unique_ptr<AudioPlaybackStream> open(std::uint32_t sampleRate, int channels, PostToQueue post,
                                              std::function<void()> onConfigurationChange,
                                              std::string& error) override;
};

}  // namespace quorvi::app::platform
