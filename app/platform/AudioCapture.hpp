// Recording what applications play on the sound server: a tap sink that the chosen playback
// streams are moved into (their sound then reaches only the tap, unless it is looped back to the
// default output), or, where the server refuses the tap, recordings of the default output's
// monitor or of single streams. Completions and events are posted to the caller's queue.
#pragma once

#include "app/platform/AudioPlayback.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// One application's playback stream on the server.
struct PlaybackInput {
    std::uint32_t index = 0;
    std::int32_t pid = 0;       // 0 when the stream does not say
    std::string applicationId;  // empty when the stream does not say
};

// Recorded samples: interleaved 32-bit float.
struct RecordedAudio {
    std::vector<std::uint8_t> bytes;
    double sampleRate = 48000;
    int channels = 2;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    // Where completions, recorded audio and changes of the server's playback streams go.
    virtual void setHandlers(PostToQueue post, std::function<void(RecordedAudio)> onAudio,
                             std::function<void()> onInputsChanged) = 0;

    // The applications' playback streams (never the tap's own loopback); none when the server
    // cannot be reached (a lost server is connected again by the next call).
    virtual void listInputs(std::function<void(std::optional<std::vector<PlaybackInput>>)> done) = 0;
    // Loads the tap and records it; with `hearOnHost` its sound also loops back to the default
    // output. False when the server refused the tap.
    virtual void openTap(bool hearOnHost, std::function<void(bool)> done) = 0;
    // Moves streams into the open tap, remembering where each played before.
    virtual void moveIntoTap(std::vector<std::uint32_t> inputs, std::function<void()> done) = 0;
    // Without a tap: records the default output's monitor.
    virtual void recordDefaultMonitor(std::function<void(bool)> done) = 0;
    // Without a tap: records single streams where they play.
    virtual void recordInputs(std::vector<std::uint32_t> inputs, std::function<void()> done) = 0;
    // Ends every recording, moves the streams back (to the default output where their own is
    // gone) and unloads the tap. Returns once done.
    virtual void close() = 0;
};

}  // namespace quorvi::app::platform
