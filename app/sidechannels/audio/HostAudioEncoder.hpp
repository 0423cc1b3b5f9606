// The host's audio from captured chunks to AAC-LC packets: resampled to 48 kHz, gathered into
// frames of 1024, long silences dropped, the bit rate by network tier, each packet stamped on a
// sample clock. Not thread-safe: the streamer's queue is its only caller.
#pragma once

#include "app/bridge/MediaPackets.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/sidechannels/audio/AacEncoder.hpp"
#include "app/sidechannels/audio/AudioLog.hpp"
#include "app/support/Clock.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quorvi::app {

class HostAudioEncoder {
public:
    static constexpr std::size_t kBacklogLimit = 16384;
    static constexpr std::size_t kBacklogKept = 4096;
    static constexpr int kSilentFramesSent = 8;
    static constexpr float kSilencePeak = 1.5e-5F;

    static std::int64_t bitRateFor(StreamNetworkTier tier);

    HostAudioEncoder(AacEncoderFactory& factory, const SteadyClock& clock, AudioLog log);

    // Each packet, as the core sends it: AAC-LC, 48 kHz stereo.
    void setOnPacket(std::function<void(EncodedAudioPacket)> handler) { onPacket_ = std::move(handler); }

    // Makes the encoder when there is none (the sample clock starts then), else applies the tier's
    // bit rate. False while there is no encoder.
    bool ensureReady();
    bool hasEncoder() const { return encoder_ != nullptr; }
    // Stores the tier; a running encoder takes its rate from the next frame on.
    void setNetworkTier(StreamNetworkTier tier);
    StreamNetworkTier networkTier() const { return tier_; }
    std::int64_t activeBitRate() const { return activeBitRate_; }

    // One captured chunk of equal-length channels at `sourceRate` Hz.
    void consume(std::span<const float> left, std::span<const float> right, double sourceRate);
    // A new capture starts: pending samples, resampler history and the silence streak are
    // forgotten; the sample clock goes on.
    void resetCapture();

    std::size_t pendingSamples() const { return pendingLeft_.size(); }

private:
    void applyBitRate();
    void encodeFrame();

    AacEncoderFactory& factory_;
    const SteadyClock& clock_;
    AudioLog log_;
    std::function<void(EncodedAudioPacket)> onPacket_;
    std::unique_ptr<AacEncoder> encoder_;
    StreamNetworkTier tier_ = StreamNetworkTier::lan;
    std::int64_t activeBitRate_ = 0;
    std::vector<float> pendingLeft_;
    std::vector<float> pendingRight_;
    double resamplePhase_ = 0;
    float lastLeft_ = 0;
    float lastRight_ = 0;
    bool hasLastSample_ = false;
    int silentFrameStreak_ = 0;
    std::uint64_t encodedFrameCounter_ = 0;
    std::uint64_t streamStartUS_ = 0;
    std::vector<float> frameLeft_;
    std::vector<float> frameRight_;
    std::vector<std::uint8_t> packet_;
};

}  // namespace quorvi::app
