/*
 * Plays received audio packets on a playback stream that is opened anew when the rate or channel
 * count changes. Packets, mute changes and stops are posted to one serial queue, which is also
 * handed to the stream for its callbacks, so the state needs no lock. A packet is decoded, counted
 * as in flight and written, and the count falls as the stream reports buffers consumed. Each
 * stream gets a number, by which reports from a closed one are told apart.
 */
#include "app/client/audio/AudioStreamPlayer.hpp"

#include <algorithm>
#include <cstring>

namespace quorvi::app {

AudioStreamPlayer::AudioStreamPlayer(platform::AudioPlayback& playback, AudioLog log)
    : playback_(playback), log_(std::move(log)) {}

AudioStreamPlayer::~AudioStreamPlayer() {
    queue_.sync([this] { teardown(); });
}

void AudioStreamPlayer::enqueue(EncodedAudioPacket packet) {
    // Dropped on the caller's thread, before it costs a queue entry.
    if ((packet.flags & 0x02) != 0 || packet.data.empty()) return;
    queue_.async([this, p = std::move(packet)]() mutable { play(std::move(p)); });
}

void AudioStreamPlayer::setMuted(bool muted) {
    queue_.async([this, muted] {
        if (muted == isMuted_) return;
        isMuted_ = muted;
        if (stream_ == nullptr) return;
        if (muted) {
            stream_->flush();
            stream_->setCorked(true);
            // The flush threw away what was queued, so nothing is in flight.
            inFlightBuffers_ = 0;
        } else if (!isStopped_ && stream_->isRunning()) {
            stream_->setCorked(false);
        }
    });
}

void AudioStreamPlayer::stop() {
    queue_.async([this] {
        isStopped_ = true;
        teardown();
    });
}

std::vector<float> AudioStreamPlayer::decodePcm16(const std::vector<std::uint8_t>& payload, int packetChannels,
                                                  int channels) {
    const auto stride = static_cast<std::size_t>(std::max(packetChannels, 1));
    const std::size_t samples = payload.size() / 2;
    // Whole frames only: 10 bytes of stereo are 5 samples and 2 frames, the odd sample being
    // ignored.
    const std::size_t frames = samples / stride;
    std::vector<float> out;
    if (frames == 0) return out;
    const auto width = static_cast<std::size_t>(channels);
    out.resize(frames * width);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < width; ++c) {
            // A mono packet feeds every channel of the stream.
            const std::size_t source = i * stride + std::min(c, stride - 1);
            std::int16_t value = 0;
            // Copied because the bytes need not be aligned for a 16-bit read.
            std::memcpy(&value, payload.data() + source * 2, 2);
            out[i * width + c] = static_cast<float>(value) / 32768.0F;
        }
    }
    return out;
}

void AudioStreamPlayer::play(EncodedAudioPacket packet) {
    if (isMuted_) return;
    // A packet after stop() starts playback again: teardown zeroed the active rate, so
    // ensurePipeline opens a new stream.
    isStopped_ = false;
    const int channels = packet.channels == 0 ? 1 : std::min<int>(packet.channels, kMaxChannels);
    const std::uint32_t sampleRate = packet.sampleRate == 0 ? kDefaultSampleRate : packet.sampleRate;
    if (!ensurePipeline(sampleRate, channels)) return;
    if (!stream_->isRunning()) {
        if (!stream_->restart()) return;
        stream_->setCorked(false);
    } else if (stream_->isCorked()) {
        stream_->setCorked(false);
    }

    std::vector<float> pcm;
    if (packet.codec == 1) {
        pcm = decodePcm16(packet.data, std::max<int>(packet.channels, 1), channels);
    } else if (packet.codec == 3 && aacDecoder_ != nullptr) {
        pcm = aacDecoder_->decode(packet.data, kAacFrames);
    }
    if (pcm.empty()) return;

    if (inFlightBuffers_ >= kMaxInFlight) {
        stream_->flush();
        inFlightBuffers_ = 0;
    }
    ++inFlightBuffers_;
    // Copied now, so that the completion carries the number of the stream it was written to, not
    // of a later one.
    const std::uint64_t pipeline = pipeline_;
    stream_->write(std::move(pcm), [this, pipeline] { onConsumed(pipeline); });
}

bool AudioStreamPlayer::ensurePipeline(std::uint32_t sampleRate, int channels) {
    if (stream_ != nullptr && sampleRate == activeSampleRate_ && channels == activeChannels_) return true;
    teardown();
    // Raised before opening, so that callbacks from the old stream no longer match.
    const std::uint64_t pipeline = ++pipeline_;
    std::string error;
    auto stream = playback_.open(
        sampleRate, channels, [this](std::function<void()> fn) { queue_.async(std::move(fn)); },
        [this, pipeline] { onConfigurationChange(pipeline); }, error);
    // The active rate and channels stay zero here, so the next packet tries to open again.
    if (stream == nullptr) {
        log_(QuorviLogLevel::warn, "audio playback start failed error=" + error);
        return false;
    }
    stream_ = std::move(stream);
    // May be null: PCM packets still play then, while AAC packets yield no samples.
    aacDecoder_ = AacDecoder::create(sampleRate, channels);
    activeSampleRate_ = sampleRate;
    activeChannels_ = channels;
    inFlightBuffers_ = 0;
    return true;
}

void AudioStreamPlayer::teardown() {
    stream_.reset();
    aacDecoder_.reset();
    activeSampleRate_ = 0;
    activeChannels_ = 0;
    inFlightBuffers_ = 0;
}

void AudioStreamPlayer::onConfigurationChange(std::uint64_t pipeline) {
    // A muted player stays corked through a device change.
    if (pipeline != pipeline_ || isStopped_ || isMuted_ || stream_ == nullptr) return;
    inFlightBuffers_ = 0;
    if (!stream_->isRunning()) stream_->restart();
    stream_->setCorked(false);
}

void AudioStreamPlayer::onConsumed(std::uint64_t pipeline) {
    if (pipeline != pipeline_) return;
    // Completions of flushed buffers may arrive after the count was zeroed, so it is held at 0.
    inFlightBuffers_ = std::max(0, inFlightBuffers_ - 1);
}

}  // namespace quorvi::app
