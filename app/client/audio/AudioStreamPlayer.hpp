// Plays a host's audio for one client session: AAC-LC or 16-bit PCM packets decoded into float
// buffers on a playback stream of their rate and channel count, latency kept short by dropping
// what is queued once ten buffers wait. All work runs on its own queue.
#pragma once

#include "app/client/audio/AacDecoder.hpp"
#include "app/client/session/AudioStreamPlayerApi.hpp"
#include "app/platform/AudioPlayback.hpp"
#include "app/sidechannels/audio/AudioLog.hpp"
#include "app/support/SerialQueue.hpp"

#include <memory>
#include <optional>

namespace quorvi::app {

class AudioStreamPlayer final : public AudioStreamPlayerApi {
public:
    static constexpr std::uint32_t kDefaultSampleRate = 48000;
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxInFlight = 10;
    static constexpr int kAacFrames = 1024;

    AudioStreamPlayer(platform::AudioPlayback& playback, AudioLog log);
    // Closes the stream on the queue and waits for it.
    ~AudioStreamPlayer() override;

    void enqueue(EncodedAudioPacket packet) override;
    void setMuted(bool muted) override;
    void stop() override;

private:
    // Interleaved float frames of a 16-bit PCM payload of `packetChannels` per frame, keeping the
    // first `channels` (1 or 2); empty when it holds less than one frame.
    static std::vector<float> decodePcm16(const std::vector<std::uint8_t>& payload, int packetChannels, int channels);

    void play(EncodedAudioPacket packet);
    bool ensurePipeline(std::uint32_t sampleRate, int channels);
    void teardown();
    void onConfigurationChange(std::uint64_t pipeline);
    void onConsumed(std::uint64_t pipeline);

    platform::AudioPlayback& playback_;
    AudioLog log_;
    // Everything below the queue belongs to it.
    std::unique_ptr<platform::AudioPlaybackStream> stream_;
    std::unique_ptr<AacDecoder> aacDecoder_;
    std::uint32_t activeSampleRate_ = 0;
    int activeChannels_ = 0;
    int inFlightBuffers_ = 0;
    bool isMuted_ = false;
    bool isStopped_ = true;
    // Names the current stream, so that the completions and changes of a closed one are ignored.
    std::uint64_t pipeline_ = 0;
    // Last, so that it stops first: its pending work still finds the fields above.
    SerialQueue queue_{"client.audio"};
};

}  // namespace quorvi::app
