/*
 * Turns chunks of any length into fixed frames. The consume method appends to two pending queues,
 * resampling if needed, then cuts off full frames, tests them for silence and passes the rest to
 * encodeFrame, which hands finished packets to the handler. Both queues stay equally long, and
 * less than one frame remains in them between calls. The frame counter also advances for silent
 * frames that are skipped and for frames the encoder refuses, so these leave gaps in the
 * timestamps instead of shifting later packets.
 */
#include "app/sidechannels/audio/HostAudioEncoder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorvi::app {

// Each step of the tier's numeric value takes off 32 kbit/s: 0 gives 128000, 1 gives 96000, 2
// gives 64000. The formula reaches zero at 4, which limits how many tiers it can serve.
std::int64_t HostAudioEncoder::bitRateFor(StreamNetworkTier tier) {
    return 128000 - 32000 * static_cast<std::int64_t>(tier);
}

HostAudioEncoder::HostAudioEncoder(AacEncoderFactory& factory, const SteadyClock& clock, AudioLog log)
    : factory_(factory), clock_(clock), log_(std::move(log)) {
    pendingLeft_.reserve(kBacklogKept);
    pendingRight_.reserve(kBacklogKept);
    frameLeft_.resize(AacEncoder::kFrameSamples);
    frameRight_.resize(AacEncoder::kFrameSamples);
}

bool HostAudioEncoder::ensureReady() {
    if (encoder_ == nullptr) {
        std::string error;
        encoder_ = factory_.create(bitRateFor(tier_), error);
        if (encoder_ == nullptr) {
            log_(QuorviLogLevel::error, "failed to initialize 48kHz stereo AAC-LC encoder: " + error);
            return false;
        }
        activeBitRate_ = bitRateFor(tier_);
        // Counter and start time are set together because a timestamp is the start plus the
        // duration of the frames counted since.
        encodedFrameCounter_ = 0;
        const auto uptime = clock_.now().time_since_epoch();
        streamStartUS_ = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(uptime).count());
        return true;
    }
    applyBitRate();
    return true;
}

void HostAudioEncoder::setNetworkTier(StreamNetworkTier tier) {
    if (tier == tier_) return;
    tier_ = tier;
    if (encoder_ != nullptr) applyBitRate();
}

void HostAudioEncoder::applyBitRate() {
    const std::int64_t wanted = bitRateFor(tier_);
    if (wanted == activeBitRate_) return;
    if (!encoder_->setBitRate(wanted)) {
        // An encoder that keeps its rate is replaced by one opened at the new rate; the sample
        // clock goes on.
        std::string error;
        auto reopened = factory_.create(wanted, error);
        if (reopened == nullptr) {
            log_(QuorviLogLevel::error, "failed to reopen AAC-LC encoder at " + std::to_string(wanted) + ": " + error);
            // The old encoder and activeBitRate_ stay as they were, so the next ensureReady(),
            // which consume calls for each chunk, tries the change again.
            return;
        }
        encoder_ = std::move(reopened);
    }
    activeBitRate_ = wanted;
}

void HostAudioEncoder::resetCapture() {
    pendingLeft_.clear();
    pendingRight_.clear();
    resamplePhase_ = 0;
    // Clearing the flag is enough: the next resampled chunk overwrites both last samples with its
    // own first ones.
    hasLastSample_ = false;
    silentFrameStreak_ = 0;
}

void HostAudioEncoder::consume(std::span<const float> left, std::span<const float> right, double sourceRate) {
    const std::size_t n = left.size();
    if (n == 0 || right.size() != n) return;
    if (!ensureReady()) return;

    // A rate within 1 Hz of the target passes through unchanged, and so does one of 1000 or less,
    // zero included, which is not taken as a real rate.
    if (std::abs(sourceRate - AacEncoder::kSampleRate) <= 1 || sourceRate <= 1000) {
        pendingLeft_.insert(pendingLeft_.end(), left.begin(), left.end());
        pendingRight_.insert(pendingRight_.end(), right.begin(), right.end());
    } else {
        // Linear interpolation onto the 48 kHz grid; input sample i sits at position i + 1, so the
        // previous chunk's last sample leads each chunk and the position carries over exactly.
        if (!hasLastSample_) {
            lastLeft_ = left[0];
            lastRight_ = right[0];
            hasLastSample_ = true;
        }
        const double step = sourceRate / AacEncoder::kSampleRate;
        const auto count = static_cast<double>(n);
        // At 24 kHz the step is 0.5, so a chunk of two samples a, b after a last sample z yields
        // z, the midpoint of z and a, a, and the midpoint of a and b. Position 2 is then past the
        // chunk, and 0 is carried over.
        double p = resamplePhase_;
        while (p < count) {
            const auto k = static_cast<std::size_t>(std::floor(p));
            const auto fraction = static_cast<float>(p - static_cast<double>(k));
            const float prevL = k == 0 ? lastLeft_ : left[std::min(k - 1, n - 1)];
            const float prevR = k == 0 ? lastRight_ : right[std::min(k - 1, n - 1)];
            const float nextL = left[std::min(k, n - 1)];
            const float nextR = right[std::min(k, n - 1)];
            pendingLeft_.push_back(prevL + (nextL - prevL) * fraction);
            pendingRight_.push_back(prevR + (nextR - prevR) * fraction);
            p += step;
        }
        resamplePhase_ = p - count;
        lastLeft_ = left[n - 1];
        lastRight_ = right[n - 1];
    }

    // Under 1024 samples are left over from earlier calls, so only a single chunk of more than
    // 15,000 samples gets here. The newest 4096, about 85 ms, survive.
    if (pendingLeft_.size() > kBacklogLimit) {
        const auto drop = static_cast<std::ptrdiff_t>(pendingLeft_.size() - kBacklogKept);
        pendingLeft_.erase(pendingLeft_.begin(), pendingLeft_.begin() + drop);
        pendingRight_.erase(pendingRight_.begin(), pendingRight_.begin() + drop);
    }

    constexpr auto frame = static_cast<std::size_t>(AacEncoder::kFrameSamples);
    // Frames are read at an offset and erased together after the loop, which avoids moving the
    // remaining samples once per frame.
    std::size_t taken = 0;
    while (pendingLeft_.size() - taken >= frame) {
        const auto beginL = pendingLeft_.begin() + static_cast<std::ptrdiff_t>(taken);
        const auto beginR = pendingRight_.begin() + static_cast<std::ptrdiff_t>(taken);
        float peak = 0;
        for (std::size_t i = 0; i < frame; ++i) {
            peak = std::max({peak, std::abs(beginL[static_cast<std::ptrdiff_t>(i)]),
                             std::abs(beginR[static_cast<std::ptrdiff_t>(i)])});
        }
        taken += frame;
        // The first eight silent frames in a row are still encoded and the ninth onwards are
        // skipped. Ten skipped frames put the next packet about 213 ms later on the sample clock.
        // One louder sample in either channel ends the streak.
        if (peak < kSilencePeak) {
            if (++silentFrameStreak_ > kSilentFramesSent) {
                ++encodedFrameCounter_;
                continue;
            }
        } else {
            silentFrameStreak_ = 0;
        }
        for (std::size_t i = 0; i < frame; ++i) {
            frameLeft_[i] = std::clamp(beginL[static_cast<std::ptrdiff_t>(i)], -1.0F, 1.0F);
            frameRight_[i] = std::clamp(beginR[static_cast<std::ptrdiff_t>(i)], -1.0F, 1.0F);
        }
        encodeFrame();
    }
    pendingLeft_.erase(pendingLeft_.begin(), pendingLeft_.begin() + static_cast<std::ptrdiff_t>(taken));
    pendingRight_.erase(pendingRight_.begin(), pendingRight_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void HostAudioEncoder::encodeFrame() {
    const bool encoded = encoder_->encode(frameLeft_.data(), frameRight_.data(), packet_);
    const std::uint64_t index = encodedFrameCounter_++;
    if (!encoded || packet_.empty()) return;
    // Computed from the index rather than summed per frame, so rounding does not build up: frame 1
    // lies at 21333 microseconds and frame 3 at exactly 64000.
    const std::uint64_t timestamp = streamStartUS_ + index * 1024000000ULL / AacEncoder::kSampleRate;
    if (!onPacket_) return;
    onPacket_(EncodedAudioPacket{.codec = 3, .flags = 0, .channels = 2, .sampleRate = AacEncoder::kSampleRate,
                                 .timestampUS = timestamp, .data = packet_});
}

}  // namespace quorvi::app
