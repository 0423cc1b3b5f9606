// Playing interleaved 32-bit float audio on the sound server: one stream per rate and channel
// count, its buffers reported back once the server has read past them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// Runs work on the caller's own queue.
using PostToQueue = std::function<void(std::function<void()>)>;

class AudioPlaybackStream {
public:
    virtual ~AudioPlaybackStream() = default;
    // False once the server went away.
    virtual bool isRunning() = 0;
    // Connects the stream again after a lost server; false when it cannot.
    virtual bool restart() = 0;
    virtual bool isCorked() = 0;
    virtual void setCorked(bool corked) = 0;
    // Queues one buffer (whole frames); `consumed` is posted once the server has read past its end.
    virtual void write(std::vector<float> interleaved, std::function<void()> consumed) = 0;
    // Drops what is queued; the completions of dropped buffers are never posted.
    virtual void flush() = 0;
};

class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;
    // A connected, playing stream, or none with `error` saying why. `post` carries the stream's
    // completions and `onConfigurationChange` (the stream moved to another sink, or a lost server
    // is back) to the caller's queue.
    virtual std::unique_ptr<AudioPlaybackStream> open(std::uint32_t sampleRate, int channels, PostToQueue post,
                                                      std::function<void()> onConfigurationChange,
                                                      std::string& error) = 0;
};

}  // namespace quorvi::app::platform
